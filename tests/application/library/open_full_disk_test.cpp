// Opening a book while the library's disk is full: the line says the disk is
// full and where, in the UI language, never SQLite's words (those go to the
// log). The disk is a real one: a small tmpfs (support/small_disk.h).
#include "open_fixture.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"

#include "support/small_disk.h"

#include <QThreadPool>

namespace parvel::testing {
namespace {

// Uses two tests that depend on each other: the outer one obtains a small disk and passes its path
// and a test filter to a helper, and the child one does the work there, skipping itself when the
// variable below is empty. The child creates its store and books while there is still room, fills
// the disk, then opens one book per language and compares the single message shown. The log is
// examined only after the filler file has been removed.
constexpr const char *kDiskEnv = "PARVEL_OPEN_FULL_DISK";

TEST(OpenOnAFullDiskChild, TheLineNamesTheFullDiskAndItsFolder) {
  const QString disk = qEnvironmentVariable(kDiskEnv);
  if (disk.isEmpty())
    GTEST_SKIP() << "only runs as the child of OpenBook.OnAFullDiskNamesTheReason";
  const QString support = disk + QStringLiteral("/support");
  LocalStore store;
  store.init(support);
  store.checkpoint();
  ProviderContainer container{{localStoreProvider.overrideWithValue(&store),
                               syncServiceProvider.overrideWithValue(std::shared_ptr<SyncService>())}};
  QStringList books;
  for (int i = 0; i < 2; ++i) {
    books << disk + QStringLiteral("/book %1.txt").arg(i);
    QFile f(books.last());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(serialText(3, 12, 1 + 10 * i).toUtf8());
  }
  // Filling comes last because the store and both books need room of their own first.
  const QString filler = test::fillDisk(disk);

  const struct {
    AppLang lang;
    QString line;
  } cases[] = {
      {AppLang::ko, QStringLiteral("파일을 열지 못했습니다: 저장 공간이 가득 찼습니다 (%1)").arg(support)},
      {AppLang::en,
       trIn(AppLang::en, QStringLiteral("파일을 열지 못했습니다: {err}"))
           .replace(QStringLiteral("{err}"), QStringLiteral("the disk is full (%1)").arg(support))},
  };
  // Each language opens its own book, so the second case does not reopen a file the first has
  // already tried.
  int i = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(appLangCode(c.lang).toStdString());
    setAppLang(c.lang);
    auto screens = std::make_shared<FakeOpenScreens>();
    test::wait(openPathAndRead(screens, container, books[i++], {.waitReaderClosed = false}));
    while (screens->openScreens() > 0)
      screens->closeTop();
    ASSERT_EQ(screens->messages.size(), 1) << screens->messages.join(u'|').toStdString();
    EXPECT_EQ(screens->messages[0], c.line);
    // The fake is back to one owner once the open has let go of its copy, so no open is still
    // running when the language changes.
    EXPECT_TRUE(test::waitUntil([&] { return screens.use_count() == 1; }));
  }
  setAppLang(AppLang::ko);
  // waitForDone(0) does not block; it only reports whether the pool is idle, so it is polled.
  EXPECT_TRUE(test::waitUntil([] { return QThreadPool::globalInstance()->waitForDone(0); }));
  QCoreApplication::sendPostedEvents();
  QFile::remove(filler);
  QFile log(appLogPath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString logged = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(logged.contains(QStringLiteral("open failed: SQLite error"))) << logged.toStdString();
}

TEST(OpenBook, OnAFullDiskNamesTheReason) {
  const test::SmallDiskPlace place;
  ASSERT_TRUE(place.made);
  if (!place.unavailable.isEmpty())
    GTEST_SKIP() << place.unavailable.toStdString();
  QProcessEnvironment env = place.childEnvironment();
  test::runOnSmallDisk(place.disk, kDiskEnv, QStringLiteral("OpenOnAFullDiskChild.*"), QStringLiteral("2m"),
                       env);
}

} // namespace
} // namespace parvel::testing
