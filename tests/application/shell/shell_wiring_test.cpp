/*
 * Tests how stored settings, the providers and syncing work together around the shell. The first
 * parts check the order of the library and the UI language against settings held in memory. The
 * later ones put a real LocalStore in a temporary folder and override providers, so that calls to
 * the keyring, the network or the sync backend can be observed. The last test sends application
 * states to the lifecycle observer and counts the pulls, pushes and list refreshes that follow.
 */
#include "application/providers/app_providers.h"
#include "application/shell/app_lang_state.h"
#include "application/shell/library_order.h"
#include "application/shell/sync_lifecycle_observer.h"
#include "data/local/store/local_store.h"
#include "data/remote/api_client.h"
#include "data/sync/sync_service.h"
#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/memory_settings_store.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// The result is used without a check, so iso has to be a valid timestamp.
Instant at(const char *iso) {
  return *Instant::parseIso(QString::fromLatin1(iso));
}

// Without a created argument the book has no creation time, which the "added" order has to cope
// with.
Book makeBook(const QString &hash, const QString &title, Instant updated, bool favorite = false,
              std::optional<Instant> created = std::nullopt) {
  Book b;
  b.hash = hash;
  b.title = title;
  b.localPath = QStringLiteral("/books/") + title + QStringLiteral(".txt");
  b.encoding = QStringLiteral("utf-8");
  b.updatedAt = updated;
  b.favorite = favorite;
  b.createdAt = created;
  return b;
}

QStringList titles(const QList<Book> &books) {
  QStringList out;
  for (const Book &b : books)
    out << b.title;
  return out;
}

// ---- Library order ----

TEST(LibraryOrder, SortNamesFallBackToRecent) {
  // No "library" section at all and a section without "sort" both have to give the default.
  test::MemorySettingsStore settings;
  EXPECT_EQ(readLibrarySort(settings), LibrarySort::recent);
  settings.values.insert(QStringLiteral("library"), QJsonObject{});
  EXPECT_EQ(readLibrarySort(settings), LibrarySort::recent);
  const struct {
    const char *name;
    LibrarySort sort;
  } cases[] = {{"title", LibrarySort::title},
               {"added", LibrarySort::added},
               {"recent", LibrarySort::recent},
               {"Title", LibrarySort::recent},
               {"size", LibrarySort::recent}};
  // Names are matched with their case, so "Title" falls back to recent just as the unknown "size"
  // does.
  for (const auto &c : cases) {
    settings.values.insert(QStringLiteral("library"), QJsonObject{{"sort", QString::fromLatin1(c.name)}});
    EXPECT_EQ(readLibrarySort(settings), c.sort) << c.name;
  }
}

TEST(LibraryOrder, RecentPutsUnreadBooksLastAndFavouritesFirst) {
  // The favourite leads although it is unread and has the oldest update. Then come the read books
  // by reading time: h2 (2 May) before h4 (1 May), although h4 was updated later. The unread ones
  // follow by update time, March before January.
  const QList<Book> books = {
      makeBook("h1", "never-old", at("2024-01-01T00:00:00Z")),
      makeBook("h2", "read-late", at("2024-01-01T00:00:00Z")),
      makeBook("h3", "never-new", at("2024-03-01T00:00:00Z")),
      makeBook("h4", "read-early", at("2024-06-01T00:00:00Z")),
      makeBook("h5", "fav-unread", at("2023-01-01T00:00:00Z"), true),
  };
  QHash<QString, Instant> read = {{"h2", at("2024-05-02T00:00:00Z")}, {"h4", at("2024-05-01T00:00:00Z")}};
  // Sorting compares a book several times, but its progress may be looked up just once: five
  // books, five lookups.
  int lookups = 0;
  const auto progressOf = [&](const QString &hash) -> std::optional<ReadingProgress> {
    ++lookups;
    if (!read.contains(hash))
      return std::nullopt;
    ReadingProgress p;
    p.bookHash = hash;
    p.updatedAt = read.value(hash);
    return p;
  };
  EXPECT_EQ(titles(sortLibrary(books, LibrarySort::recent, progressOf)),
            (QStringList{"fav-unread", "read-late", "read-early", "never-new", "never-old"}));
  EXPECT_EQ(lookups, books.size());
  // The same order from the books read with their times in one query.
  QList<std::pair<Book, std::optional<Instant>>> listed;
  for (const Book &b : books)
    listed.append({b, read.contains(b.hash) ? std::optional<Instant>(read.value(b.hash)) : std::nullopt});
  EXPECT_EQ(titles(sortLibrary(listed, LibrarySort::recent)),
            (QStringList{"fav-unread", "read-late", "read-early", "never-new", "never-old"}));
  // Title order needs no reading times, so an empty callback gives the same result as the list
  // that carries them.
  EXPECT_EQ(titles(sortLibrary(listed, LibrarySort::title)),
            titles(sortLibrary(books, LibrarySort::title, {})));
}

TEST(LibraryOrder, TitleAndAddedOrders) {
  const QList<Book> books = {
      makeBook("a", "Vol 10", at("2024-01-01T00:00:00Z"), false, at("2024-01-05T00:00:00Z")),
      makeBook("b", "Vol 2", at("2024-04-01T00:00:00Z")), // no creation time: its update time
      makeBook("c", "Vol 1", at("2024-01-01T00:00:00Z"), true, at("2023-01-01T00:00:00Z")),
  };
  // Numbers inside titles are compared by value; compared character by character, "Vol 10" would
  // come before "Vol 2". "Vol 1" is also the favourite.
  EXPECT_EQ(titles(sortLibrary(books, LibrarySort::title, {})), (QStringList{"Vol 1", "Vol 2", "Vol 10"}));
  // Newest first after the favourite: "Vol 2" counts with its update of 1 April, "Vol 10" with its
  // creation on 5 January. "Vol 1" leads although it was created in 2023.
  EXPECT_EQ(titles(sortLibrary(books, LibrarySort::added, {})), (QStringList{"Vol 1", "Vol 2", "Vol 10"}));
  QList<Book> none;
  EXPECT_TRUE(sortLibrary(none, LibrarySort::title, {}).isEmpty());
}

// ---- UI language state ----

class LangGuard {
public:
  // Remembers the language of the process and puts it back at the end of the scope, also when an
  // ASSERT leaves the test early. Without it, later tests would run in whatever language was set
  // last.
  LangGuard() : saved_(appLang()) {}
  ~LangGuard() { applyUiLanguage(saved_); }

private:
  AppLang saved_;
};

TEST(AppLangStateTest, ReadsStoredCodeOrFollowsTheSystem) {
  LangGuard guard;
  test::MemorySettingsStore settings;
  // The second field tells whether a language was chosen. It is false here, so the device's
  // language applies.
  EXPECT_EQ(readAppLang(settings), (AppLangState{appLangFromDevice(), false}));
  settings.values.insert("lang", QJsonObject{});
  EXPECT_EQ(readAppLang(settings), (AppLangState{appLangFromDevice(), false}));
  // A code that is null counts as no choice, just like a missing one.
  settings.values.insert("lang", QJsonObject{{"code", QJsonValue::Null}});
  EXPECT_FALSE(readAppLang(settings).chosen);
  // The unknown code "fr" leads to Korean but still counts as a choice, so the device's language
  // is not consulted.
  const struct {
    const char *code;
    AppLang lang;
  } cases[] = {{"ko", AppLang::ko},
               {"en", AppLang::en},
               {"ja", AppLang::ja},
               {"zh", AppLang::zh},
               {"fr", AppLang::ko}};
  for (const auto &c : cases) {
    settings.values.insert("lang", QJsonObject{{"code", QString::fromLatin1(c.code)}});
    EXPECT_EQ(readAppLang(settings), (AppLangState{c.lang, true})) << c.code;
  }
}

TEST(AppLangStateTest, PreviewStoresNothingAndKeepsTheTrayMenu) {
  LangGuard guard;
  auto settings = std::make_shared<test::MemorySettingsStore>();
  int trayRefreshes = 0, changes = 0;
  AppLangNotifier n(settings, [&] { ++trayRefreshes; });
  QObject::connect(&n, &NotifierBase::changed, [&] { ++changes; });
  // Creating the notifier already sets the process language, here the device's as nothing is
  // stored.
  EXPECT_EQ(appLang(), appLangFromDevice());

  // A preview changes the state and the process language and tells listeners. The store and the
  // tray stay as they are until set().
  n.preview(AppLang::ja);
  EXPECT_EQ(n.state(), (AppLangState{AppLang::ja, false}));
  EXPECT_EQ(appLang(), AppLang::ja);
  EXPECT_TRUE(settings->values.isEmpty());
  EXPECT_EQ(trayRefreshes, 0);
  EXPECT_EQ(changes, 1);

  // The language is the same as in the preview, but chosen turns from false to true, so listeners
  // are told a second time.
  n.set(AppLang::ja);
  EXPECT_EQ(n.state(), (AppLangState{AppLang::ja, true}));
  EXPECT_EQ(settings->values.value("lang"), (QJsonObject{{"code", "ja"}}));
  EXPECT_EQ(trayRefreshes, 1);
  EXPECT_EQ(changes, 2);

  // The same language again is stored again and changes nothing visible.
  settings->values.clear();
  // The store was emptied just before, so finding the code there again proves that it was written
  // anew.
  n.set(AppLang::ja);
  EXPECT_EQ(settings->values.value("lang"), (QJsonObject{{"code", "ja"}}));
  EXPECT_EQ(changes, 2);

  // A preview after confirming keeps it confirmed.
  n.preview(AppLang::en);
  EXPECT_EQ(n.state(), (AppLangState{AppLang::en, true}));
  EXPECT_EQ(appLang(), AppLang::en);
  // The previewed English is not stored, so the next start would still read Japanese.
  EXPECT_EQ(settings->values.value("lang"), (QJsonObject{{"code", "ja"}}));
}

TEST(AppLangStateTest, StartsFromTheStoreAndSetsTheProcessLanguage) {
  LangGuard guard;
  // Starts from another language, so that the Chinese seen below can only come from the store.
  applyUiLanguage(AppLang::ko);
  auto settings = std::make_shared<test::MemorySettingsStore>();
  settings->values.insert("lang", QJsonObject{{"code", "zh"}});
  AppLangNotifier n(settings, {});
  EXPECT_EQ(n.state(), (AppLangState{AppLang::zh, true}));
  EXPECT_EQ(appLang(), AppLang::zh);
}

// ---- Providers over a real store ----

struct StoreFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path());
  }
  // Declared before the store and therefore destroyed after it: the database is closed before its
  // folder is removed.
  QTemporaryDir dir;
  LocalStore store;
};

using ProvidersTest = StoreFixture;

TEST_F(ProvidersTest, InjectedProvidersFailWithoutInjection) {
  // With no overrides, the store and the incoming files fail when they are read. The audio handler
  // instead reads as empty, so its users have to check it.
  ProviderContainer bare;
  try {
    bare.read(localStoreProvider);
    FAIL() << "no failure";
  } catch (const UnimplementedError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("main에서 주입"));
  }
  EXPECT_THROW(bare.read(incomingFilesProvider), UnimplementedError);
  EXPECT_FALSE(bare.read(ttsAudioHandlerProvider));
}

TEST_F(ProvidersTest, LocalModeIsSignedInWithoutAskingForASession) {
  store.setLocalMode(true);
  bool asked = false;
  // The override notes whether the session service was created at all. In local mode the answer
  // has to come from the store alone.
  ProviderContainer c({localStoreProvider.overrideWithValue(&store),
                       authServiceProvider.overrideWith([&](ProviderRef) -> std::shared_ptr<AuthService> {
                         asked = true;
                         return nullptr;
                       })});
  EXPECT_TRUE(test::wait(c.future(signedInProvider)));
  EXPECT_FALSE(asked);
}

// Tokens left from an earlier sign-in must not matter: in local-only mode the
// timed push, a push and a full sync never reach the keyring or the service.
TEST_F(ProvidersTest, LocalModeSyncTouchesNeitherTheKeyringNorTheNetwork) {
  using namespace std::chrono_literals;
  test::FakeService service;
  test::MemorySecretStore secrets;
  // Tokens are present on purpose: with an empty keyring, a missing sign-in could be the reason
  // for the silence instead of local mode.
  secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                    {QStringLiteral("refresh"), QStringLiteral("R1")}};
  ApiClient::Options o;
  o.baseUrl = service.baseUrl();
  o.timeouts = {2s, 2s};
  auto api = std::make_shared<ApiClient>(secrets, o);
  store.setLocalMode(true);
  // Leaves a dirty key in the store, so there is something that a push would send.
  store.putBook(makeBook("h1", "local book", at("2024-01-01T00:00:00Z")));
  ASSERT_FALSE(store.dirtyKeys().isEmpty());
  ProviderContainer c({localStoreProvider.overrideWithValue(&store),
                       apiClientProvider.overrideWith([api](ProviderRef) { return api; })});
  const std::shared_ptr<SyncService> sync = c.read(syncServiceProvider);
  QStringList uncaught;
  // Nobody awaits the push started by the timer, so its errors would show up in this handler.
  sync->setUncaughtHandler([&](const QString &line) { uncaught << line; });
  sync->setPushDelay(1ms);
  sync->schedulePush();
  // Waits for the timed push to run its course, so that the direct push and the full sync after it
  // are tried separately.
  ASSERT_TRUE(test::waitUntil([&] { return !sync->pushPending(); }, 5s));
  test::wait(sync->push());
  EXPECT_EQ(test::wait(sync->syncAll()), SyncResult::skipped(QStringLiteral("not signed in")));
  QCoreApplication::processEvents();
  EXPECT_TRUE(secrets.log.isEmpty()) << secrets.log.join(u' ').toStdString();
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_TRUE(uncaught.isEmpty());
  EXPECT_FALSE(store.dirtyKeys().isEmpty()); // kept for the first sync after a sign-in
}

TEST_F(ProvidersTest, LibraryFollowsTheStoredSortAndInvalidation) {
  store.putBook(makeBook("a", "B title", at("2024-01-01T00:00:00Z")));
  store.putBook(makeBook("b", "A title", at("2024-02-01T00:00:00Z")));
  store.saveSettings("library", QJsonObject{{"sort", "title"}});
  ProviderContainer c({localStoreProvider.overrideWithValue(&store)});
  EXPECT_EQ(c.read(librarySortProvider), LibrarySort::title);
  EXPECT_EQ(titles(c.read(libraryProvider)), (QStringList{"A title", "B title"}));
  // Changing the sort makes the library be read again without an invalidation. Both orders agree
  // for these two books: "A title" is first by name and also has the later update.
  c.set(librarySortProvider, LibrarySort::recent);
  EXPECT_EQ(titles(c.read(libraryProvider)), (QStringList{"A title", "B title"}));
  // Writing to the store does not by itself refresh a list that has already been read.
  store.putBook(makeBook("c", "C title", at("2024-03-01T00:00:00Z")));
  EXPECT_EQ(c.read(libraryProvider).size(), 2); // kept until invalidated
  c.invalidate(libraryProvider);
  EXPECT_EQ(titles(c.read(libraryProvider)), (QStringList{"C title", "A title", "B title"}));
}

// ---- Lifecycle observer ----

class CountingBackend : public SyncBackend {
public:
  // Backend that finishes each call at once and counts pushes and pulls. Its pull returns no
  // books, just the current server time.
  QCoro::Task<> push(PushPayload) override {
    ++pushes;
    co_return;
  }
  QCoro::Task<RemoteState> pull(std::optional<Instant>) override {
    ++pulls;
    RemoteState s;
    s.serverTime = Instant::now();
    co_return s;
  }
  QCoro::Task<> uploadFilePath(QString, QString) override { co_return; }
  QCoro::Task<QByteArray> downloadFile(QString) override { co_return QByteArray(); }
  int pushes = 0;
  int pulls = 0;
};

QCoro::Task<bool> yes() {
  co_return true;
}

// Connects the container to a sync service over the real store and the counting backend. The test
// and the observer share this container, so the counts show what the observer started.
struct ObserverTest : StoreFixture {
  void SetUp() override {
    StoreFixture::SetUp();
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        localStoreProvider.overrideWithValue(&store),
        syncServiceProvider.overrideWith([this](ProviderRef) {
          // The last argument answers the sign-in question with yes, so no sync is skipped for
          // that reason.
          return std::make_shared<SyncService>(store, backend, [] { return yes(); });
        }),
    });
    // Listens to the library list and counts how often it is told anew.
    refreshes = std::make_unique<Subscription>(
        container->listen(libraryProvider, [this](const QList<Book> &) { ++libraryRefreshes; }));
  }
  void TearDown() override {
    // The subscription has to go before the container it listens to, and both before the store and
    // the backend that the service uses.
    refreshes.reset();
    container.reset();
  }
  // What a state change started has run its course: what it queued, and a
  // full sync it began.
  void settled() {
    // The first drain lets queued work begin, as waitIdle() would otherwise find the service still
    // idle. The second one runs what the finished sync queued in turn.
    ASSERT_TRUE(test::drainQueue());
    test::wait(container->read(syncServiceProvider)->waitIdle());
    ASSERT_TRUE(test::drainQueue());
  }
  CountingBackend backend;
  std::unique_ptr<ProviderContainer> container;
  std::unique_ptr<Subscription> refreshes;
  int libraryRefreshes = 0;
};

TEST_F(ObserverTest, FullSyncAtStartAndOnResumePushWhenLeaving) {
  SyncLifecycleObserver observer(*container);
  observer.start();
  EXPECT_EQ(backend.pulls, 0); // only after the current work
  // The list is refreshed after the pull, so once the refresh is seen the first full sync can be
  // counted.
  ASSERT_TRUE(test::waitUntil([&] { return libraryRefreshes == 1; }));
  EXPECT_EQ(backend.pulls, 1);

  // Showing the window activates the application: no second full sync.
  observer.onStateChanged(Qt::ApplicationActive);
  // An unwanted second sync would begin later, so the counts say something only after things have
  // settled.
  settled();
  EXPECT_EQ(backend.pulls, 1);

  // A push needs something to send, so a new book is stored before each of the next two state
  // changes.
  store.putBook(makeBook("a", "A", at("2024-01-01T00:00:00Z")));
  observer.onStateChanged(Qt::ApplicationInactive);
  ASSERT_TRUE(test::waitUntil([&] { return backend.pushes == 1; }));
  store.putBook(makeBook("b", "B", at("2024-01-01T00:00:00Z")));
  observer.onStateChanged(Qt::ApplicationSuspended);
  ASSERT_TRUE(test::waitUntil([&] { return backend.pushes == 2; }));
  // Nothing was stored since the last push, so this third state of leaving sends nothing and the
  // count stays at 2.
  observer.onStateChanged(Qt::ApplicationHidden);
  settled();
  EXPECT_EQ(backend.pushes, 2);
  EXPECT_EQ(backend.pulls, 1);
  EXPECT_EQ(libraryRefreshes, 1); // pushes leave the list alone

  // Unlike the activation right after the start, this one follows a time away, so it brings a full
  // sync: the second pull and the second refresh.
  observer.onStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(test::waitUntil([&] { return libraryRefreshes == 2; }));
  EXPECT_EQ(backend.pulls, 2);
  // The refreshed list now shows both books that were stored while the application was leaving.
  EXPECT_EQ(container->read(libraryProvider).size(), 2);
}

} // namespace
} // namespace parvel
