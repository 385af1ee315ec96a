/*
 * Exercises SyncService with a LocalStore in a temporary directory and a FakeService whose answers
 * each test steers. Local changes leave dirty keys in the store; a push reads them, sends the rows
 * behind them and clears them once it has succeeded. A pull merges the service's records by update
 * time and leaves no keys of its own. syncAll pushes first, then pulls, and keeps the service's
 * time as the starting point of the next pull. The tests therefore watch the requests that
 * arrived, the rows in the store and the keys left over.
 */
#include "data/sync/sync_service.h"

#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"
#include "data/remote/api_client.h"

#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;

namespace {

// Well-formed hashes of 64 hexadecimal digits, told apart by their repeated letter.
const QString kHashA = QString(64, u'a');
const QString kHashB = QString(64, u'b');
const QString kHashC = QString(64, u'c');

// The argument must parse, since the optional is dereferenced without a check.
Instant at(const char *iso) {
  return *Instant::parseIso(QString::fromLatin1(iso));
}

// storagePath and readingDir stay unset and the type keeps its default, so the book is known only
// here until a test or an upload changes that.
Book makeBook(const QString &hash, const QString &title, Instant updated = at("2024-05-01T10:00:00Z")) {
  Book b;
  b.hash = hash;
  b.title = title;
  b.localPath = QStringLiteral("/books/") + title + QStringLiteral(".txt");
  b.encoding = QStringLiteral("utf-8");
  b.charCount = 1000;
  b.updatedAt = updated;
  return b;
}

// The offset tells one version of a book's progress from another; the time is what a merge
// compares.
ReadingProgress makeProgress(const QString &hash, qint64 offset, Instant when) {
  ReadingProgress p;
  p.bookHash = hash;
  p.charOffset = offset;
  p.updatedAt = when;
  return p;
}

// createdAt is fixed and only updatedAt varies, as merging goes by the latter.
Bookmark makeBookmark(const QString &id, const QString &hash, qint64 offset, Instant when) {
  Bookmark b;
  b.id = id;
  b.bookHash = hash;
  b.charOffset = offset;
  b.preview = QStringLiteral("preview ") + id;
  b.createdAt = at("2024-05-01T10:00:00Z");
  b.updatedAt = when;
  return b;
}

// The merge test recognises this local version by its end of 9, where the pulled one ends at 1.
Highlight makeHighlight(const QString &id, const QString &hash, Instant when) {
  Highlight h;
  h.id = id;
  h.bookHash = hash;
  h.startOff = 3;
  h.endOff = 9;
  h.color = 1;
  h.preview = QStringLiteral("text");
  h.createdAt = at("2024-05-01T10:00:00Z");
  h.updatedAt = when;
  return h;
}

// The series rows kept in memory, as the library's series would be.
class MemorySeries : public SeriesSyncStore {
public:
  // Public, so tests can seed rows and read the outcome of a merge directly. The key must equal
  // the row's uuid.
  QMap<QString, remote::SeriesRecord> rows;
  std::optional<remote::SeriesRecord> seriesByUuid(const QString &uuid) override {
    if (!rows.contains(uuid))
      return std::nullopt;
    return rows.value(uuid);
  }
  // Replaces a row without comparing times, so the decision whether a pulled series wins has to
  // fall before this call.
  void upsertSeriesFromRemote(const remote::SeriesRecord &s) override { rows.insert(s.uuid, s); }
};

class SyncServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Creates the database in the temporary directory, the same file that raw() opens a second
    // time.
    store.init(dir.path());
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                      {QStringLiteral("refresh"), QStringLiteral("R1")}};
    makeClient(service.baseUrl());
  }

  // Rebuilds the chain from client to SyncService for another address. Store, secrets and series
  // carry over, so a test can go from an unreachable service to a live one with its keys intact.
  void makeClient(const QString &base) {
    // The old SyncService was built on the old backend, so it goes first, before api and backend
    // are replaced beneath it.
    sync.reset();
    ApiClient::Options o;
    o.baseUrl = base;
    o.timeouts = o.uploadTimeouts = o.downloadTimeouts = {2s, 2s};
    api = std::make_unique<ApiClient>(secrets, o);
    backend = std::make_unique<RestSyncBackend>(*api);
    // The session callback reads the member api when it is called, not now, so it asks whichever
    // client is in place.
    sync = std::make_unique<SyncService>(
        store, *backend, [this] { return api->hasSession(); }, QStringLiteral("Windows-PC"), &series);
    // Collects the failures of pushes that no caller awaits.
    sync->setUncaughtHandler([this](const QString &t) { uncaught.append(t); });
  }

  // Sorted, because the tests compare whole lists and the order in which the store returns its
  // keys is not under test.
  QStringList keys() {
    QStringList out;
    for (const DirtyKey &k : store.dirtyKeys())
      out.append(k.key);
    std::sort(out.begin(), out.end());
    return out;
  }

  // A second connection to the store's database, opened on first use. With it a test can insert
  // rows and keys directly, or hold a lock against the store.
  SqliteDb &raw() {
    if (!raw_.isOpen())
      raw_ = SqliteDb::open(dir.path() + QStringLiteral("/parvel.db"));
    return raw_;
  }

  // Gathers one list's records over every push seen so far, so a test that means a single push has
  // to check the number of requests as well.
  QList<QJsonObject> pushed(const char *list) {
    QList<QJsonObject> out;
    for (const SeenRequest &r : service.requestsTo(QStringLiteral("/sync/push")))
      for (const QJsonValue &v : r.json().value(QLatin1String(list)).toArray())
        out.append(v.toObject());
    return out;
  }

  // The name is fixed, so a second call overwrites the first file. f closes on return, which puts
  // the bytes in the file before the caller uses the path.
  QString writeFile(const QByteArray &bytes) {
    const QString path = dir.filePath(QStringLiteral("upload.bin"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  // Declared first and so destroyed last: the directory is removed after the store and raw_ are
  // gone.
  QTemporaryDir dir;
  LocalStore store;
  FakeService service;
  MemorySecretStore secrets;
  MemorySeries series;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<RestSyncBackend> backend;
  std::unique_ptr<SyncService> sync;
  QStringList uncaught;
  SqliteDb raw_;
};

// Sends one key of each kind through a single push, together with keys that have no row behind
// them.
TEST_F(SyncServiceTest, PushSendsEveryChangedRecordAndClearsExactlyTheKeysItRead) {
  Book book = makeBook(kHashA, QStringLiteral("A"));
  // The storagePath is what makes has_file 1 in the record sent.
  book.storagePath = kHashA;
  store.putBook(book);
  store.putProgress(makeProgress(kHashA, 120, at("2024-05-02T10:00:00Z")));
  Bookmark gone = makeBookmark(QStringLiteral("bm-del"), kHashA, 5, at("2024-05-02T10:00:00Z"));
  gone.deleted = true;
  store.putBookmark(gone);
  store.putHighlight(makeHighlight(QStringLiteral("hl-1"), kHashA, at("2024-05-02T10:00:00Z")));
  store.addReadingSession(kHashA, at("2024-05-02T09:00:00Z"), at("2024-05-02T09:30:00Z"), 1800, 4000);
  // A bookmark whose row went with its book still has its key; it sends nothing.
  store.putBook(makeBook(kHashB, QStringLiteral("B")));
  store.putBookmark(makeBookmark(QStringLiteral("bm-orphan"), kHashB, 1, at("2024-05-02T10:00:00Z")));
  // Takes away the row of the second book too, which is why only one book is expected below.
  store.removeBookDataLocal(kHashB);
  // A session stored before devices were recorded goes out under the earlier name.
  raw().execute("INSERT INTO reading_sessions(book_hash,started_at,ended_at,seconds,chars,device) "
                "VALUES('h','2024-01-01T00:00:00.000Z','2024-01-01T00:01:00.000Z',60,10,NULL)");
  // Read before the next insert, which would change it; the key must name the id of the session
  // row.
  const qint64 oldRow = raw().lastInsertRowId();
  raw().execute("INSERT INTO dirty(key) VALUES(?)", {QStringLiteral("session:%1").arg(oldRow)});
  // A key of an unknown kind sends nothing but must still be cleared, or it would come up again in
  // every push.
  raw().execute("INSERT INTO dirty(key) VALUES('mystery:1')");
  series.rows.insert(QStringLiteral("s-1"), {.uuid = QStringLiteral("s-1"),
                                             .title = QStringLiteral("Saga"),
                                             .unitCount = 3,
                                             .updatedAt = at("2024-05-02T10:00:00Z")});
  raw().execute("INSERT INTO dirty(key) VALUES('series:s-1')");
  // No series row stands behind this key: it is cleared without a record.
  raw().execute("INSERT INTO dirty(key) VALUES('series:s-gone')");

  wait(sync->push());

  ASSERT_EQ(service.requestsTo(QStringLiteral("/sync/push")).size(), 1);
  ASSERT_EQ(pushed("books").size(), 1);
  EXPECT_EQ(pushed("books")[0].value(QLatin1String("has_file")), QJsonValue(1));
  EXPECT_EQ(pushed("books")[0].value(QLatin1String("deleted")), QJsonValue(0));
  ASSERT_EQ(pushed("progress").size(), 1);
  EXPECT_EQ(pushed("progress")[0].value(QLatin1String("char_offset")), QJsonValue(120));
  ASSERT_EQ(pushed("bookmarks").size(), 1);
  EXPECT_EQ(pushed("bookmarks")[0].value(QLatin1String("id")).toString(), QStringLiteral("bm-del"));
  // A deletion goes out as a record with its flag set to 1.
  EXPECT_EQ(pushed("bookmarks")[0].value(QLatin1String("deleted")), QJsonValue(1));
  EXPECT_EQ(pushed("highlights").size(), 1);
  ASSERT_EQ(pushed("sessions").size(), 2);
  // This device's session under its name; the one from before devices were
  // recorded under the earlier version's.
  QStringList devices;
  for (const QJsonObject &s : pushed("sessions"))
    devices << s.value(QLatin1String("device")).toString();
  devices.sort();
  QStringList expected{thisDeviceName(), QStringLiteral("Windows-PC")};
  // thisDeviceName() depends on the machine, so the order of the two names is not known beforehand
  // and both lists are sorted.
  expected.sort();
  EXPECT_EQ(devices, expected);
  ASSERT_EQ(pushed("series").size(), 1);
  EXPECT_EQ(pushed("series")[0].value(QLatin1String("unit_count")), QJsonValue(3));
  // This covers the keys that had nothing to send as well: bm-orphan, s-gone and mystery.
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(SyncServiceTest, WithoutTheSeriesRowsSeriesKeysWaitAndPulledSeriesAreLeftAlone) {
  // Built without the series argument on the same store and backend as the fixture's service.
  SyncService bare(store, *backend, [this] { return api->hasSession(); });
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00Z")));
  raw().execute("INSERT INTO dirty(key) VALUES('series:s-1')");
  service.putRecord(QStringLiteral("series"),
                    {{QStringLiteral("id"), QStringLiteral("s-9")},
                     {QStringLiteral("updated_at"), QStringLiteral("2024-05-03T10:00:00Z")}});
  EXPECT_EQ(keys(), QStringList({QStringLiteral("progress:") + kHashA, QStringLiteral("series:s-1")}));
  // The pull meets a series record on the way and must pass over it without failing the sync.
  EXPECT_EQ(wait(bare.syncAll()), SyncResult::success());
  // The series key has to stay: clearing it would lose the change for a service that does have the
  // series rows.
  EXPECT_EQ(keys(), QStringList({QStringLiteral("series:s-1")}));
  EXPECT_TRUE(pushed("series").isEmpty());
}

TEST_F(SyncServiceTest, ChangesRecordedWhileThePushIsOnItsWayStayForTheNextPush) {
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00Z")));
  store.putBookmark(makeBookmark(QStringLiteral("bm-1"), kHashA, 1, at("2024-05-02T10:00:00Z")));
  // Keeps the push open for 300 ms, so the store can change between sending and clearing.
  service.addFault({.path = QStringLiteral("/sync/push"), .delayMs = 300});
  auto running = sync->push();
  // Once the request has been seen, the push has read its rows, so the writes below come after
  // that.
  ASSERT_TRUE(waitUntil([&] { return !service.requestsTo(QStringLiteral("/sync/push")).isEmpty(); }));
  // Marks a key that is being pushed at this moment. Clearing it by name alone would drop the new
  // mark, and offset 2 would never be sent.
  store.putProgress(makeProgress(kHashA, 2, at("2024-05-02T10:00:05Z")));
  store.putHighlight(makeHighlight(QStringLiteral("hl-new"), kHashA, at("2024-05-02T10:00:05Z")));
  wait(std::move(running));
  // bm-1 was not touched again and is cleared; the key marked a second time stays beside the new
  // one.
  EXPECT_EQ(keys(), QStringList({QStringLiteral("highlight:hl-new"), QStringLiteral("progress:") + kHashA}));

  wait(sync->push());
  EXPECT_EQ(pushed("progress").last().value(QLatin1String("char_offset")), QJsonValue(2));
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(SyncServiceTest, AFailedPushClearsNothing) {
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00Z")));
  service.addFault({.path = QStringLiteral("/sync/push"), .status = 500});
  EXPECT_THROW(wait(sync->push()), HttpError);
  // The key is what makes the next push send this row again, so it has to outlive the failure.
  EXPECT_EQ(keys(), QStringList({QStringLiteral("progress:") + kHashA}));
}

TEST_F(SyncServiceTest, WithoutASessionNothingIsSentAndEveryKeyStays) {
  // Emptying the secret store signs the client out, even though it has already been built.
  secrets.values.clear();
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00Z")));
  wait(sync->push());
  EXPECT_EQ(wait(sync->syncAll()), SyncResult::skipped(QStringLiteral("not signed in")));
  // Without a session no request is made, so pull has no service time to return and gives a
  // current one, which cannot lie before this point.
  const Instant before = Instant::now();
  EXPECT_GE(wait(sync->pull()), before);
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_EQ(keys(), QStringList({QStringLiteral("progress:") + kHashA}));
  // A skipped sync must not set the time, or the next pull would leave out what the service
  // already had.
  EXPECT_EQ(store.lastSyncedAt(), std::nullopt);
}

// The push's truncating checkpoint syncs the disk, which can take long: it
// runs off the GUI thread, and the push waits for it. Here another
// connection holds the write lock, so the checkpoint can only finish once it
// is let go; on the GUI thread it would have blocked there and given up.
TEST_F(SyncServiceTest, ThePushCheckpointsTheLogOffTheGuiThreadAndWaitsForIt) {
  secrets.values.clear(); // nothing to send: the push only checkpoints
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00Z")));
  const QString wal = dir.path() + QStringLiteral("/parvel.db-wal");
  // The write above must have left something in the log, or the size of zero at the end would
  // prove nothing.
  ASSERT_GT(QFileInfo(wal).size(), 0);
  // IMMEDIATE takes the write lock at once and not only at the first write.
  raw().exec("BEGIN IMMEDIATE;");
  bool done = false;
  // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
  // variable that outlives the task.
  auto run = [&]() -> QCoro::Task<> {
    co_await sync->push();
    done = true;
  };
  QCoro::Task<> pushing = run();
  // Lets queued events run while the lock is held; a push that did not wait for its checkpoint
  // could set done here.
  ASSERT_TRUE(drainQueue());
  EXPECT_FALSE(done) << "the push waits for its checkpoint, the GUI thread does not";
  // Nothing was written in this transaction, so ending it does no more than let the lock go.
  raw().exec("COMMIT;");
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(QFileInfo(wal).size(), 0) << "the log was checkpointed and truncated before the push ended";
  EXPECT_EQ(keys(), QStringList({QStringLiteral("progress:") + kHashA}));
}

TEST_F(SyncServiceTest, ABurstOfChangesEndsInOnePushAfterTheLastOne) {
  EXPECT_FALSE(sync->pushPending());
  // Far longer than the gaps of the burst, so a stalled machine cannot split it.
  sync->setPushDelay(2000ms);
  QElapsedTimer clock;
  clock.start();
  qint64 lastCall = 0;
  // -1 means that no push has arrived yet. The handler below sets the value only then, so it keeps
  // the time of the first push.
  qint64 pushAt = -1;
  QObject::connect(&service, &FakeService::requestSeen, [&] {
    if (pushAt < 0 && service.requests().last().path == u"/sync/push")
      pushAt = clock.elapsed();
  });
  // Ten changes about 30 ms apart take some 300 ms, well inside the pause of 2000 ms, and each
  // call must start the pause over.
  for (int i = 0; i < 10; ++i) {
    store.putProgress(makeProgress(kHashA, i, Instant::now()));
    sync->schedulePush();
    lastCall = clock.elapsed();
    waitPast(30ms); // a gap before the next change
  }
  EXPECT_TRUE(sync->pushPending());
  ASSERT_TRUE(waitUntil([&] { return keys().isEmpty(); }, 5s));
  // The push is over (its keys cleared) and no other waits.
  EXPECT_FALSE(sync->pushPending());
  // Gives an unwanted second push the chance to show up before the requests are counted.
  ASSERT_TRUE(drainQueue());
  ASSERT_EQ(service.requestsTo(QStringLiteral("/sync/push")).size(), 1);
  // Qt may fire a coarse timer up to 5 % early.
  EXPECT_GE(pushAt - lastCall, 1900);
  // The loop ends at 9: the push reads the row when the pause is over, not when it was first
  // scheduled.
  EXPECT_EQ(pushed("progress")[0].value(QLatin1String("char_offset")), QJsonValue(9));
  EXPECT_TRUE(uncaught.isEmpty());
}

TEST_F(SyncServiceTest, TheDefaultPauseIsFiveSeconds) {
  // A service of its own, because its pause must not have been changed by setPushDelay. The test
  // shows that this pause outlasts 200 ms and does not wait for its end.
  SyncService fresh(store, *backend, [this] { return api->hasSession(); });
  fresh.schedulePush();
  EXPECT_TRUE(fresh.pushPending());
  waitPast(200ms);
  // Still waiting long after a test-sized pause would have passed.
  EXPECT_TRUE(fresh.pushPending());
}

TEST_F(SyncServiceTest, AFailingTimerPushIsReportedAsUncaughtAndKeepsItsKeys) {
  sync->setPushDelay(10ms);
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00Z")));
  service.addFault({.path = QStringLiteral("/sync/push"), .status = 503});
  // No caller awaits this push, so the handler is the only place where its failure can be seen.
  sync->schedulePush();
  ASSERT_TRUE(waitUntil([&] { return !uncaught.isEmpty(); }));
  // The handler gets a prefix and then the error's own text with method, path and status.
  EXPECT_EQ(uncaught[0], QStringLiteral("UNCAUGHT: POST /sync/push: HTTP 503"));
  EXPECT_EQ(keys(), QStringList({QStringLiteral("progress:") + kHashA}));
}

TEST_F(SyncServiceTest, AFullSyncPushesPullsAndRemembersTheServiceTime) {
  // The microseconds matter: cut to .123, the returned record would no longer carry the same time
  // as the local one.
  store.putBookmark(makeBookmark(QStringLiteral("bm-1"), kHashA, 7, at("2024-05-02T10:00:00.123456Z")));
  EXPECT_EQ(wait(sync->syncAll()), SyncResult::success());
  // The record came back with exactly its own time: it stays as it is, without a key.
  const auto back = store.bookmarkById(QStringLiteral("bm-1"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->updatedAt, at("2024-05-02T10:00:00.123456Z"));
  EXPECT_TRUE(keys().isEmpty());
  const auto first = store.lastSyncedAt();
  ASSERT_TRUE(first);

  EXPECT_EQ(wait(sync->syncAll()), SyncResult::success());
  const auto states = service.requestsTo(QStringLiteral("/sync/state"));
  ASSERT_EQ(states.size(), 2);
  // With no time stored yet, the first pull asks for everything.
  EXPECT_FALSE(states[0].query.hasQueryItem(QStringLiteral("since")));
  // The second pull asks from the service time that the first one brought. Both are compared as
  // instants, so the printed form plays no part.
  EXPECT_EQ(Instant::parseIso(states[1].query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded)),
            first);
  EXPECT_GT(*store.lastSyncedAt(), *first);
  // Nothing changed locally: the second full sync pushed nothing.
  EXPECT_EQ(service.requestsTo(QStringLiteral("/sync/push")).size(), 1);
}

TEST_F(SyncServiceTest, PullMergesByUpdateTimeAndATieKeepsTheLocalRecord) {
  // MarkDirty::No leaves no key, so the sync has nothing to push and the service holds only what
  // this test puts there.
  store.putProgress(makeProgress(kHashA, 10, at("2024-05-02T10:00:00Z")), MarkDirty::No);
  store.putProgress(makeProgress(kHashB, 20, at("2024-05-02T10:00:00Z")), MarkDirty::No);
  store.putProgress(makeProgress(kHashC, 30, at("2024-05-02T10:00:00Z")), MarkDirty::No);
  store.putBookmark(makeBookmark(QStringLiteral("bm-old"), kHashA, 1, at("2024-05-02T10:00:00Z")),
                    MarkDirty::No);
  store.putBookmark(makeBookmark(QStringLiteral("bm-tie"), kHashA, 2, at("2024-05-02T10:00:00Z")),
                    MarkDirty::No);
  store.putHighlight(makeHighlight(QStringLiteral("hl-new"), kHashA, at("2024-05-03T10:00:00Z")),
                     MarkDirty::No);

  // The device name marks the pulled version of a row.
  auto progress = [](const QString &hash, int offset, const char *time) {
    return QJsonObject{{QStringLiteral("book_hash"), hash},
                       {QStringLiteral("char_offset"), offset},
                       {QStringLiteral("device_name"), QStringLiteral("Phone")},
                       {QStringLiteral("updated_at"), QString::fromLatin1(time)}};
  };
  // Newer in another zone, the same instant printed otherwise, and older.
  service.putRecord(QStringLiteral("progress"), progress(kHashA, 11, "2024-05-02T19:00:01+09:00"));
  // 12:00 at +02:00 is 10:00 UTC, exactly the local time. A comparison of the texts would see a
  // difference; as instants they tie, and offset 20 stays.
  service.putRecord(QStringLiteral("progress"), progress(kHashB, 21, "2024-05-02T12:00:00.000+02:00"));
  // A day older than the local row, so offset 30 stays.
  service.putRecord(QStringLiteral("progress"), progress(kHashC, 31, "2024-05-01T10:00:00Z"));
  // This hash has no local progress, so the pulled row is stored whatever its time.
  service.putRecord(QStringLiteral("progress"), progress(QString(64, u'd'), 41, "2024-05-01T10:00:00Z"));
  auto bookmark = [](const char *id, int offset, int deleted, const char *time) {
    return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                       {QStringLiteral("book_hash"), QString(64, u'a')},
                       {QStringLiteral("char_offset"), offset},
                       {QStringLiteral("deleted"), deleted},
                       {QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:00:00Z")},
                       {QStringLiteral("updated_at"), QString::fromLatin1(time)}};
  };
  // An hour newer than the local row and deleted, where bm-tie below carries the local row's own
  // instant.
  service.putRecord(QStringLiteral("bookmarks"), bookmark("bm-old", 99, 1, "2024-05-02T11:00:00Z"));
  service.putRecord(QStringLiteral("bookmarks"), bookmark("bm-tie", 98, 0, "2024-05-02T10:00:00.000Z"));
  service.putRecord(QStringLiteral("bookmarks"), bookmark("bm-fresh", 97, 0, "2024-05-02T10:00:00Z"));
  // Updated on 2 May against 3 May for the local highlight, so it must lose, and the end of 9 must
  // not become 1.
  QJsonObject hl{{QStringLiteral("id"), QStringLiteral("hl-new")},
                 {QStringLiteral("book_hash"), kHashA},
                 {QStringLiteral("start_off"), 0},
                 {QStringLiteral("end_off"), 1},
                 {QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:00:00Z")},
                 {QStringLiteral("updated_at"), QStringLiteral("2024-05-02T10:00:00Z")}};
  service.putRecord(QStringLiteral("highlights"), hl);
  // The same object under an id the store does not have, with a color by which the new row can be
  // recognised.
  hl.insert(QStringLiteral("id"), QStringLiteral("hl-remote"));
  hl.insert(QStringLiteral("color"), 3);
  service.putRecord(QStringLiteral("highlights"), hl);

  EXPECT_EQ(wait(sync->syncAll()), SyncResult::success());

  EXPECT_EQ(store.progress(kHashA)->charOffset, 11);
  EXPECT_EQ(store.progress(kHashA)->deviceName, QStringLiteral("Phone"));
  EXPECT_EQ(store.progress(kHashB)->charOffset, 20);
  EXPECT_EQ(store.progress(kHashC)->charOffset, 30);
  EXPECT_EQ(store.progress(QString(64, u'd'))->charOffset, 41);
  // A pulled deletion is stored like any other change.
  EXPECT_TRUE(store.bookmarkById(QStringLiteral("bm-old"))->deleted);
  EXPECT_EQ(store.bookmarkById(QStringLiteral("bm-tie"))->charOffset, 2);
  EXPECT_EQ(store.bookmarkById(QStringLiteral("bm-fresh"))->charOffset, 97);
  // bm-old was still found by its id above but is missing from this list: a deletion hides the row
  // and does not remove it.
  QStringList live;
  for (const Bookmark &b : store.bookmarks(kHashA))
    live.append(b.id);
  EXPECT_EQ(live, QStringList({QStringLiteral("bm-tie"), QStringLiteral("bm-fresh")}));
  EXPECT_EQ(store.highlight(QStringLiteral("hl-new"))->endOff, 9);
  EXPECT_EQ(store.highlight(QStringLiteral("hl-remote"))->color, 3);
  // Pulled rows are not pushed back.
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(SyncServiceTest, PulledBooksAddToTheLibraryButNeverRenameALocalOne) {
  // The service's records are all of 5 May. This book is older and the next one, of 1 June, is
  // newer, so the merge is seen from both sides.
  Book older = makeBook(kHashA, QStringLiteral("Local title"), at("2024-05-01T10:00:00Z"));
  older.readingDir = QStringLiteral("ltr");
  store.putBook(older, MarkDirty::No);
  store.putBook(makeBook(kHashB, QStringLiteral("Newer here"), at("2024-06-01T10:00:00Z")), MarkDirty::No);
  auto record = [](const QString &hash, const char *title, int hasFile, const char *dir, const char *time) {
    QJsonObject o{{QStringLiteral("book_hash"), hash},
                  {QStringLiteral("title"), QString::fromLatin1(title)},
                  {QStringLiteral("book_type"), QStringLiteral("epub")},
                  {QStringLiteral("char_count"), 5},
                  {QStringLiteral("encoding"), QStringLiteral("epub")},
                  {QStringLiteral("has_file"), hasFile},
                  {QStringLiteral("deleted"), 0},
                  {QStringLiteral("updated_at"), QString::fromLatin1(time)}};
    // A null dir gives an explicit JSON null and not an absent key.
    o.insert(QStringLiteral("reading_dir"), dir ? QJsonValue(QString::fromLatin1(dir)) : QJsonValue::Null);
    return o;
  };
  service.putRecord(QStringLiteral("books"),
                    record(kHashA, "Server title", 1, "rtl", "2024-05-05T10:00:00Z"));
  service.putRecord(QStringLiteral("books"), record(kHashB, "Server B", 1, "rtl", "2024-05-05T10:00:00Z"));
  service.putRecord(QStringLiteral("books"),
                    record(kHashC, "Only remote", 1, nullptr, "2024-05-05T10:00:00Z"));

  EXPECT_EQ(wait(sync->syncAll()), SyncResult::success());

  // The record is newer, yet the local title, type and character count stay; only storagePath,
  // readingDir and updatedAt change.
  const Book a = *store.book(kHashA);
  EXPECT_EQ(a.title, QStringLiteral("Local title"));
  EXPECT_EQ(a.type, BookKind::text);
  EXPECT_EQ(a.charCount, 1000);
  // has_file 1 turns into a storagePath equal to the hash.
  EXPECT_EQ(a.storagePath, kHashA);
  EXPECT_EQ(a.readingDir, QStringLiteral("rtl"));
  EXPECT_EQ(a.updatedAt, at("2024-05-05T10:00:00Z"));

  // The local book is newer, so nothing is taken from the record, not even that the service has a
  // file.
  const Book b = *store.book(kHashB);
  EXPECT_EQ(b.title, QStringLiteral("Newer here"));
  EXPECT_EQ(b.storagePath, std::nullopt);

  // Unknown here before, so a row is made from the record; localPath is empty, as the pull brings
  // no file.
  const Book c = *store.book(kHashC);
  EXPECT_EQ(c.title, QStringLiteral("Only remote"));
  EXPECT_EQ(c.localPath, QString());
  EXPECT_EQ(c.type, BookKind::epub);
  EXPECT_EQ(c.charCount, 5);
  EXPECT_EQ(c.storagePath, kHashC);
  EXPECT_EQ(c.readingDir, std::nullopt);
  EXPECT_FALSE(c.favorite);
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(SyncServiceTest, PulledSeriesAndSessionsAreMergedOnce) {
  // Pushed earlier by this device, printed back by the service in another zone.
  store.addReadingSession(kHashA, at("2024-05-02T09:00:00Z"), at("2024-05-02T09:30:00Z"), 1800, 4000);
  // Clears the session's key, so the syncs below can add reading time only by pulling.
  wait(sync->push());
  // Drops what the push stored, so the copies put in below are all that the service returns.
  service.clearRecords();
  series.rows.insert(QStringLiteral("s-tie"), {.uuid = QStringLiteral("s-tie"),
                                               .title = QStringLiteral("Mine"),
                                               .updatedAt = at("2024-05-02T10:00:00Z")});
  service.putRecord(QStringLiteral("series"),
                    {{QStringLiteral("id"), QStringLiteral("s-tie")},
                     {QStringLiteral("title"), QStringLiteral("Theirs")},
                     {QStringLiteral("updated_at"), QStringLiteral("2024-05-02T10:00:00Z")}});
  service.putRecord(QStringLiteral("series"),
                    {{QStringLiteral("id"), QStringLiteral("s-new")},
                     {QStringLiteral("unit_count"), 12},
                     {QStringLiteral("deleted"), 1},
                     {QStringLiteral("updated_at"), QStringLiteral("2024-05-03T10:00:00Z")}});
  // 18:00 at +09:00 is 09:00 UTC: this is the local session again and must be recognised as such.
  service.putRecord(QStringLiteral("sessions"),
                    {{QStringLiteral("device"), thisDeviceName()},
                     {QStringLiteral("started_at"), QStringLiteral("2024-05-02T18:00:00+09:00")},
                     {QStringLiteral("ended_at"), QStringLiteral("2024-05-02T18:30:00+09:00")},
                     {QStringLiteral("seconds"), 1800},
                     {QStringLiteral("chars"), 4000},
                     {QStringLiteral("book_hash"), kHashA}});
  // Starts at the same instant but on another device, so it is a session of its own. It has no
  // book_hash, and its 600.7 seconds are cut to 600.
  service.putRecord(QStringLiteral("sessions"),
                    {{QStringLiteral("device"), QStringLiteral("Phone")},
                     {QStringLiteral("started_at"), QStringLiteral("2024-05-02T09:00:00Z")},
                     {QStringLiteral("ended_at"), QStringLiteral("2024-05-02T09:10:00Z")},
                     {QStringLiteral("seconds"), 600.7},
                     {QStringLiteral("chars"), 100}});

  EXPECT_EQ(wait(sync->syncAll()), SyncResult::success());
  // A second run must not add either session again.
  EXPECT_EQ(wait(sync->syncAll()), SyncResult::success());

  // The tie has to be settled before upsertSeriesFromRemote is called, since that overwrites
  // without asking.
  EXPECT_EQ(series.rows.value(QStringLiteral("s-tie")).title, QStringLiteral("Mine"));
  EXPECT_EQ(series.rows.value(QStringLiteral("s-new")).unitCount, 12);
  EXPECT_TRUE(series.rows.value(QStringLiteral("s-new")).deleted);
  // 2400 seconds in all; counting this device's session twice would give 4200.
  EXPECT_EQ(store.statsTotal().seconds, 1800 + 600);
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(SyncServiceTest, FullSyncsAreSingleFlight) {
  service.addFault({.path = QStringLiteral("/sync/state"), .delayMs = 300});
  // All three calls are made before the first co_await, so the first run cannot end between them.
  // The lambda lives until wait returns, as the coroutine uses its captured this.
  auto three = [this]() -> QCoro::Task<int> {
    auto a = sync->syncAll();
    auto b = sync->syncAll();
    EXPECT_TRUE(sync->isSyncing());
    auto c = sync->syncAll();
    const SyncResult ra = co_await std::move(a);
    const SyncResult rb = co_await std::move(b);
    const SyncResult rc = co_await std::move(c);
    // Each true comparison adds 1, so 3 means that all callers got the same success.
    co_return int(ra == SyncResult::success()) + int(rb == ra) + int(rc == ra);
  };
  EXPECT_EQ(wait(three()), 3);
  EXPECT_EQ(service.requestsTo(QStringLiteral("/sync/state")).size(), 1);
  EXPECT_FALSE(sync->isSyncing());
  // A call after the run has finished starts a new one.
  EXPECT_EQ(wait(sync->syncAll()), SyncResult::success());
  // One request for the shared run and one for the new one.
  EXPECT_EQ(service.requestsTo(QStringLiteral("/sync/state")).size(), 2);
}

TEST_F(SyncServiceTest, WaitIdleWaitsForARunningSyncOnlyUpToItsLimit) {
  QElapsedTimer clock;
  clock.start();
  // Nothing is running, so the wait must end at once and not use up its limit.
  wait(sync->waitIdle());
  EXPECT_LT(clock.elapsed(), 100);

  // The answer takes 1500 ms and the limit is 300 ms, so the limit ends the wait. The bounds of
  // 250 and 1200 allow for an early timer and a slow machine but stay clear of 1500.
  sync->setIdleWaitLimit(300ms);
  service.addFault({.path = QStringLiteral("/sync/state"), .delayMs = 1500});
  auto run = sync->syncAll();
  clock.restart();
  wait(sync->waitIdle());
  const qint64 waited = clock.elapsed();
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 1200);
  // Giving up the wait does not cancel the sync, which goes on to succeed.
  EXPECT_TRUE(sync->isSyncing());
  EXPECT_EQ(wait(std::move(run)), SyncResult::success());

  // A sync that ends in time ends the wait early.
  sync->setIdleWaitLimit(3s);
  service.addFault({.path = QStringLiteral("/sync/state"), .delayMs = 200});
  auto quick = sync->syncAll();
  clock.restart();
  wait(sync->waitIdle());
  // Less than 2000 ms under a limit of 3 s means that the end of the sync ended the wait, not the
  // limit.
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_FALSE(sync->isSyncing());
  wait(std::move(quick));
}

TEST_F(SyncServiceTest, NoAnswerIsOfflineAndOtherFailuresAreErrorsThatKeepTheSyncTime) {
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00Z")));
  {
    // Gone at the end of the block, which leaves an address where this service no longer answers.
    FakeService gone;
    const QString base = gone.baseUrl();
    makeClient(base);
  }
  EXPECT_EQ(wait(sync->syncAll()), SyncResult::skipped(QStringLiteral("offline")));
  EXPECT_EQ(store.lastSyncedAt(), std::nullopt);
  EXPECT_EQ(keys(), QStringList({QStringLiteral("progress:") + kHashA}));

  makeClient(service.baseUrl());
  // The request is taken but gets no answer, so the client's own time limit ends it; that counts
  // as offline too.
  service.addFault({.path = QStringLiteral("/sync/state"), .hang = true});
  EXPECT_EQ(wait(sync->syncAll()), SyncResult::skipped(QStringLiteral("offline")));

  // A status of 500 is an answer, so this is an error and not offline.
  service.addFault({.path = QStringLiteral("/sync/state"), .status = 500});
  const SyncResult failed = wait(sync->syncAll());
  EXPECT_EQ(failed, SyncResult::error(QStringLiteral("GET /sync/state: HTTP 500")));
  EXPECT_EQ(store.lastSyncedAt(), std::nullopt);
  // The push before the failing pull went through.
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(SyncServiceTest, APullThatFailsHalfWayKeepsWhatItStoredButNotTheTime) {
  // The first progress record is complete and the second lacks updated_at, so the merge fails
  // after one row has been stored.
  service.addFault({.path = QStringLiteral("/sync/state"),
                    .status = 200,
                    .rawBody = R"({"serverTime":"2024-06-01T00:00:00Z","progress":[
                      {"book_hash":")" +
                               kHashA.toLatin1() + R"(","char_offset":5,"updated_at":"2024-05-01T00:00:00Z"},
                      {"book_hash":"x","char_offset":6}]})"});
  const SyncResult r = wait(sync->syncAll());
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.message);
  // The message names the missing member, so the cause can be told from the result alone.
  EXPECT_TRUE(r.message->contains(u"updated_at")) << r.message->toStdString();
  EXPECT_EQ(store.progress(kHashA)->charOffset, 5);
  // With no time stored, the next pull asks for everything again, and the row already kept then
  // meets its own copy as a tie.
  EXPECT_EQ(store.lastSyncedAt(), std::nullopt);
}

TEST_F(SyncServiceTest, AFailingSessionTestEndsTheSyncAsAnError) {
  // The failure arises while asking for the session; syncAll turns it into a result and does not
  // let it reach the caller as an exception.
  secrets.failing = true;
  const SyncResult r = wait(sync->syncAll());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, QStringLiteral("secret service unavailable"));
}

TEST_F(SyncServiceTest, AnExpiredTokenIsRenewedDuringTheSync) {
  // The access token stops working while the refresh token still does, so the client can renew it
  // and the sync ends as if nothing had happened.
  service.expireAccess();
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00Z")));
  EXPECT_EQ(wait(sync->syncAll()), SyncResult::success());
  // One renewal serves both the push and the pull.
  EXPECT_EQ(service.refreshCount(), 1);
  EXPECT_EQ(service.records(QStringLiteral("progress")).size(), 1);
}

TEST_F(SyncServiceTest, UploadStoresTheFileTheStoragePathAndPushesAtOnce) {
  const Book book = makeBook(kHashA, QStringLiteral("A"));
  // No key is set beforehand, so the push seen below can only come from the upload.
  store.putBook(book, MarkDirty::No);
  wait(sync->uploadBookPath(book, writeFile("the whole book")));
  EXPECT_EQ(service.fileBytes(kHashA), QByteArray("the whole book"));
  EXPECT_EQ(store.book(kHashA)->storagePath, kHashA);
  // The time has to move on, because a pull takes over a book record only when it is newer than
  // the local one.
  EXPECT_GT(store.book(kHashA)->updatedAt, book.updatedAt);
  // Pushed before uploadBookPath ended, without schedulePush and its pause.
  ASSERT_EQ(pushed("books").size(), 1);
  EXPECT_EQ(pushed("books")[0].value(QLatin1String("has_file")), QJsonValue(1));
  EXPECT_TRUE(keys().isEmpty());
  EXPECT_EQ(wait(sync->downloadBookBytes(kHashA)), QByteArray("the whole book"));
}

TEST_F(SyncServiceTest, AFailedUploadStoresNothingAndAFailedFollowUpPushKeepsTheKey) {
  const Book book = makeBook(kHashA, QStringLiteral("A"));
  store.putBook(book, MarkDirty::No);
  service.addFault({.path = QStringLiteral("/files/") + kHashA, .status = 500});
  EXPECT_THROW(wait(sync->uploadBookPath(book, writeFile("bytes"))), HttpError);
  // Set only after the file has arrived; otherwise the next push would announce a file that the
  // service does not have.
  EXPECT_EQ(store.book(kHashA)->storagePath, std::nullopt);
  EXPECT_TRUE(keys().isEmpty());

  // This time the file goes through and only the push after it fails.
  service.addFault({.path = QStringLiteral("/sync/push"), .status = 500});
  // No exception reaches the caller: the upload itself succeeded, and the record waits under its
  // key for the next push.
  wait(sync->uploadBookPath(book, writeFile("bytes")));
  EXPECT_TRUE(service.hasFile(kHashA));
  EXPECT_EQ(store.book(kHashA)->storagePath, kHashA);
  EXPECT_EQ(keys(), QStringList({QStringLiteral("book:") + kHashA}));
}

TEST_F(SyncServiceTest, DownloadFollowsTheHandedOutAddress) {
  // The store has no book under this hash; the download needs only the hash.
  service.putFileBytes(kHashB, "remote book");
  service.setAddress(FakeService::Address::Signed);
  EXPECT_EQ(wait(sync->downloadBookBytes(kHashB)), QByteArray("remote book"));
  EXPECT_EQ(service.requestsTo(QStringLiteral("/blob/") + kHashB).size(), 1);
  // The bytes came from the blob address alone, so the direct path was not asked.
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/files/") + kHashB).isEmpty());
}

} // namespace
