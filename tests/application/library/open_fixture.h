#pragma once
// The open without widgets: a real store in a temporary folder, the real
// loaders, and the screens faked at the open's edge.

#include "fake_open_screens.h"

#include "application/library/open_book.h"
#include "application/providers/app_providers.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include "support/async_wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace parvel::testing {

using namespace std::chrono_literals;

// A serial: an episode heading every `paragraphs` lines.
inline QString serialText(int episodes, int paragraphs = 12, int firstEpisode = 1) {
  QString t;
  for (int e = 0; e < episodes; ++e) {
    t += QStringLiteral("제%1화\n\n").arg(firstEpisode + e);
    for (int p = 0; p < paragraphs; ++p)
      t += QStringLiteral("강물 위로 안개가 천천히 흩어지고 있었다 %1.\n").arg(p);
    t += u'\n';
  }
  return t;
}

inline QCoro::Task<> openAndNote(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                                 OpenOptions o, bool *done) {
  QCoro::Task<> opening = openPathAndRead(std::move(screens), ref, std::move(path), o);
  co_await std::move(opening);
  *done = true;
}

class OpenBookTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.filePath(QStringLiteral("support")));
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        localStoreProvider.overrideWithValue(&store), syncServiceProvider.overrideWithValue(syncService())});
    screens = fresh();
  }
  // None: no push is scheduled and nothing can be downloaded.
  virtual std::shared_ptr<SyncService> syncService() { return {}; }
  // Every screen still shown closes, and every open that waits on one ends,
  // before the container goes.
  void TearDown() override {
    screens.reset();
    for (const std::shared_ptr<FakeOpenScreens> &s : made) {
      while (s->openScreens() > 0)
        s->closeTop();
      EXPECT_TRUE(test::waitUntil([&] { return s.use_count() == 1; }));
    }
    // A job an open leaves behind (the series count after a unit opens)
    // ends, and its answer is delivered, while the store is still here.
    EXPECT_TRUE(test::waitUntil([] {
      if (!QThreadPool::globalInstance()->waitForDone(0))
        return false;
      QCoreApplication::sendPostedEvents();
      return QThreadPool::globalInstance()->waitForDone(0);
    }));
  }

  std::shared_ptr<FakeOpenScreens> fresh() {
    made.push_back(std::make_shared<FakeOpenScreens>());
    return made.back();
  }

  QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  // Runs the open to its end (the screens it pushes closed by the test meanwhile).
  void open(const QString &path, OpenOptions o = {.waitReaderClosed = false}) {
    test::wait(openPathAndRead(screens, *container, path, o));
  }

  QString storedType(const QString &hash) {
    SqliteDb db = SqliteDb::open(dir.filePath(QStringLiteral("support/parvel.db")));
    SqlStatement st = db.prepare("SELECT book_type FROM books WHERE hash=?");
    st.bindAll({hash});
    return st.next() ? st.text(0) : QString();
  }

  const BookScreenRequest &top() { return screens->pushed.back()->request; }

  QTemporaryDir dir;
  LocalStore store;
  std::unique_ptr<ProviderContainer> container;
  std::vector<std::shared_ptr<FakeOpenScreens>> made;
  std::shared_ptr<FakeOpenScreens> screens;
};

} // namespace parvel::testing
