// The library tabs' changes without widgets: which of them record a change
// key, which ask for a push at once and which leave it to the next push, and
// the removal of one or many books.

#include "application/library/library_actions.h"
#include "application/providers/app_providers.h"
#include "application/providers/local_store_provider.h"
#include "data/local/store/local_store.h"
#include "data/remote/api_client.h"
#include "data/sync/sync_service.h"
#include "support/memory_secret_store.h"

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace parvel {
namespace {

Book makeBook(const QString &hash, const QString &title) {
  Book b;
  b.hash = hash;
  b.title = title;
  b.localPath = QStringLiteral("/books/") + title + QStringLiteral(".txt");
  b.encoding = QStringLiteral("utf-8");
  b.updatedAt = *Instant::parseIso(QStringLiteral("2024-01-01T00:00:00Z"));
  return b;
}

QStringList keyNames(const QList<DirtyKey> &keys) {
  QStringList out;
  for (const DirtyKey &k : keys)
    out << k.key;
  return out;
}

// A library in a temporary folder with the providers over it.
struct Library {
  Library() {
    EXPECT_TRUE(dir.isValid());
    store.init(dir.path());
    // No request is ever sent: a push only waits on its timer here.
    ApiClient::Options o;
    o.baseUrl = QStringLiteral("http://127.0.0.1:9");
    api = std::make_shared<ApiClient>(secrets, o);
    std::shared_ptr<ApiClient> client = api;
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        localStoreProvider.overrideWithValue(&store),
        apiClientProvider.overrideWith([client](ProviderRef) { return client; })});
    actions = std::make_unique<LibraryActions>(*container);
    sync = container->read(syncServiceProvider);
    store.putBook(makeBook(QStringLiteral("h1"), QStringLiteral("one")));
    store.putBook(makeBook(QStringLiteral("h2"), QStringLiteral("two")));
    store.putBook(makeBook(QStringLiteral("h3"), QStringLiteral("three")));
    seriesFolder = dir.filePath(QStringLiteral("series"));
    EXPECT_TRUE(QDir().mkpath(seriesFolder));
    store.clearDirty(store.dirtyKeys());
  }

  QTemporaryDir dir;
  LocalStore store;
  test::MemorySecretStore secrets;
  std::shared_ptr<ApiClient> api;
  std::unique_ptr<ProviderContainer> container;
  std::unique_ptr<LibraryActions> actions;
  std::shared_ptr<SyncService> sync;
  QString seriesFolder;
};

// Every change of a synchronised record leaves its key; only linking a
// series folder pushes at once, the rest go out with the next push; the
// favourite flag and the library folders are not synchronised at all.
TEST(LibraryActions, EachChangeLeavesItsKeyAndOnlyALinkPushesAtOnce) {
  struct Case {
    const char *name;
    std::function<void(Library &)> prepare; // before the keys are cleared
    std::function<void(Library &)> act;
    const char *keyPrefix; // the one key the change leaves; null: none
    bool pushesNow;
  };
  const Case cases[] = {
      {"favourite", {}, [](Library &t) { t.actions->toggleFavorite(*t.store.book("h1")); }, nullptr, false},
      {"relink",
       {},
       [](Library &t) { t.actions->relinkBook(*t.store.book("h1"), QStringLiteral("/elsewhere/one.txt")); },
       "book:h1",
       false},
      {"remove one", {}, [](Library &t) { t.actions->removeBook(QStringLiteral("h2")); }, nullptr, false},
      {"add series", {}, [](Library &t) { t.actions->addSeries(t.seriesFolder); }, "series:", false},
      {"link series", [](Library &t) { t.store.addSeries(QStringLiteral("Linked"), t.seriesFolder); },
       [](Library &t) {
         const qint64 id = t.actions->series().first().id;
         t.actions->linkSeriesFolder(id, t.dir.filePath(QStringLiteral("moved")));
       },
       "series:", true},
      {"remove series", [](Library &t) { t.store.addSeries(QStringLiteral("Gone"), t.seriesFolder); },
       [](Library &t) { t.actions->removeSeries(t.actions->series().first().id); }, "series:", false},
      {"library folder",
       {},
       [](Library &t) {
         const qint64 id = t.actions->addRoot(t.seriesFolder);
         t.actions->relocateRoot(id, t.dir.filePath(QStringLiteral("other")));
         t.actions->removeRoot(id);
       },
       nullptr,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Library t;
    if (c.prepare)
      c.prepare(t);
    t.store.clearDirty(t.store.dirtyKeys());
    ASSERT_FALSE(t.sync->pushPending());
    c.act(t);
    const QStringList keys = keyNames(t.store.dirtyKeys());
    if (c.keyPrefix) {
      ASSERT_EQ(keys.size(), 1) << keys.join(u' ').toStdString();
      EXPECT_TRUE(keys.first().startsWith(QString::fromLatin1(c.keyPrefix))) << keys.first().toStdString();
    } else {
      EXPECT_TRUE(keys.isEmpty()) << keys.join(u' ').toStdString();
    }
    EXPECT_EQ(t.sync->pushPending(), c.pushesNow);
  }
}

TEST(LibraryActions, TheChangesReachTheStore) {
  Library t;
  t.actions->toggleFavorite(*t.store.book("h1"));
  EXPECT_TRUE(t.store.book("h1")->favorite);
  t.actions->toggleFavorite(*t.store.book("h1"));
  EXPECT_FALSE(t.store.book("h1")->favorite);

  t.actions->relinkBook(*t.store.book("h1"), QStringLiteral("/elsewhere/one.txt"));
  EXPECT_EQ(t.store.book("h1")->localPath, QStringLiteral("/elsewhere/one.txt"));

  const qint64 id = t.actions->addSeries(t.seriesFolder);
  ASSERT_EQ(t.actions->series().size(), 1);
  EXPECT_EQ(t.actions->series().first().id, id);
  EXPECT_EQ(t.actions->series().first().title, QStringLiteral("series")); // the folder's name
  t.actions->removeSeries(id);
  EXPECT_TRUE(t.actions->series().isEmpty() || t.actions->series().first().deleted);

  const qint64 root = t.actions->addRoot(t.seriesFolder);
  ASSERT_TRUE(t.actions->root(root).has_value());
  const QString moved = t.dir.filePath(QStringLiteral("moved"));
  t.actions->relocateRoot(root, moved);
  EXPECT_EQ(t.actions->root(root)->path, moved);
  t.actions->removeRoot(root);
  EXPECT_FALSE(t.actions->root(root).has_value());
  EXPECT_TRUE(t.actions->roots().isEmpty());
}

// Many books go one after another, each told as it goes; one is the same
// with a single hash. The files stay.
TEST(LibraryActions, RemovesOneOrManyBooksTellingEachOne) {
  struct Case {
    QStringList hashes;
    QStringList left;
  };
  const Case cases[] = {
      {{QStringLiteral("h2")}, {QStringLiteral("h1"), QStringLiteral("h3")}},
      {{QStringLiteral("h3"), QStringLiteral("h1")}, {QStringLiteral("h2")}},
      {{QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3")}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hashes.join(u' ').toStdString());
    Library t;
    QStringList told;
    t.actions->removeBooks(c.hashes, [&](const QString &h) { told << h; });
    EXPECT_EQ(told, c.hashes);
    QStringList left;
    for (const Book &b : t.store.allBooks())
      left << b.hash;
    left.sort();
    EXPECT_EQ(left, c.left);
    EXPECT_FALSE(t.sync->pushPending());
  }
}

TEST(LibraryActions, TheSortIsStoredAndThenInForce) {
  Library t;
  t.actions->setSort(LibrarySort::title);
  EXPECT_EQ(
      t.store.readSettings(QStringLiteral("library")).value_or(QJsonObject()).value(QStringLiteral("sort")),
      QStringLiteral("title"));
  EXPECT_EQ(t.container->read(librarySortProvider), LibrarySort::title);
}

TEST(LibraryActionsUpload, WithoutASyncServiceTheUploadFailsWithItsReason) {
  ProviderContainer c(
      {syncServiceProvider.overrideWith([](ProviderRef) { return std::shared_ptr<SyncService>(); })});
  bool finished = false;
  BookUpload result;
  auto run = [&]() -> QCoro::Task<> {
    result = co_await LibraryActions::upload(c, makeBook(QStringLiteral("h1"), QStringLiteral("one")));
    finished = true;
  };
  QCoro::Task<> t = run();
  ASSERT_TRUE(finished); // nothing to wait for
  EXPECT_EQ(result.outcome, BookUpload::Outcome::failed);
  EXPECT_EQ(result.error, QStringLiteral("sync service unavailable"));
}

} // namespace
} // namespace parvel
