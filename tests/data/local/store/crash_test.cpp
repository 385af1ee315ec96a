// A process killed while it writes leaves a sound database with every committed write.
#include "store_fixture.h"

#include "core/util/startup_gate.h"
#include "support/async_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

using namespace parvel;
using namespace parvel::testing;

namespace {

constexpr const char *kChildEnv = "PARVEL_CRASH_CHILD_DIR";

// The child: started by the test below with the environment variable set.
TEST(CrashChild, WritesProgressUntilKilled) {
  const QString dir = qEnvironmentVariable(kChildEnv);
  if (dir.isEmpty())
    GTEST_SKIP() << "only runs as the child of KilledWriterLeavesASoundDatabase";
  LocalStore store;
  store.init(dir);
  for (qint64 i = 1;; ++i) {
    store.putProgress(makeProgress(kHashA, i, Instant::now()));
    store.putBookmark(makeBookmark(QStringLiteral("bm%1").arg(i % 50), kHashA, i));
    std::printf("COMMITTED %lld\n", static_cast<long long>(i));
    std::fflush(stdout);
  }
}

TEST(Crash, KilledWriterLeavesASoundDatabase) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildEnv, dir.path());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CrashChild.*"});
  ASSERT_TRUE(child.waitForStarted(10000));

  static const QRegularExpression line(QStringLiteral("COMMITTED (\\d+)\\n"));
  QByteArray out;
  qint64 last = 0;
  QElapsedTimer timer;
  timer.start();
  while (last < 300 && timer.elapsed() < 120000 && child.state() == QProcess::Running) {
    child.waitForReadyRead(200);
    out += child.readAllStandardOutput();
    for (auto it = line.globalMatch(QString::fromLatin1(out)); it.hasNext();)
      last = it.next().captured(1).toLongLong();
  }
  ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
  ASSERT_GE(last, 300);
  ::kill(pid_t(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));
  out += child.readAllStandardOutput();
  for (auto it = line.globalMatch(QString::fromLatin1(out)); it.hasNext();)
    last = it.next().captured(1).toLongLong();
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  {
    SqliteDb raw = SqliteDb::open(dir.path() + "/parvel.db");
    SqlStatement st = raw.prepare("PRAGMA integrity_check;");
    ASSERT_TRUE(st.next());
    EXPECT_EQ(st.text(0), QStringLiteral("ok"));
  }
  LocalStore store;
  store.init(dir.path());
  const auto p = store.progress(kHashA);
  ASSERT_TRUE(p);
  // The last reported write is there; one more may have committed before the kill.
  EXPECT_GE(p->charOffset, last);
  EXPECT_LE(p->charOffset, last + 1);
  EXPECT_EQ(store.dirtyKeys().size(), 1 + std::min<qint64>(p->charOffset, 50));
}

} // namespace

// Commits do not wait for the disk; the store syncs them a moment later on its
// own, so a write reaches the database file itself without anybody else's
// checkpoint. The copy of the file alone, without its log, shows it.
TEST(Crash, ACommitReachesTheDatabaseFileSoonWithoutACheckpointByTheCaller) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  LocalStore store;
  store.init(dir.path());
  store.putProgress(makeProgress(kHashA, 4242, Instant::now()));

  const QString db = dir.filePath(QStringLiteral("parvel.db"));
  const QString copy = dir.filePath(QStringLiteral("copy.db"));
  auto fileHoldsTheWrite = [&] {
    QFile::remove(copy);
    if (!QFile::copy(db, copy))
      return false;
    try {
      SqliteDb c = SqliteDb::open(copy);
      SqlStatement st = c.prepare("SELECT char_offset FROM progress WHERE book_hash=?");
      st.bind(1, kHashA);
      return st.next() && st.integer(0) == 4242;
    } catch (...) {
      return false;
    }
  };
  EXPECT_FALSE(fileHoldsTheWrite()); // still only in the log
  EXPECT_TRUE(test::waitUntil(fileHoldsTheWrite, std::chrono::seconds(30)));
}

// A new store's schema is folded from the log into the file (which syncs it)
// at once, or, while the first window has not been shown (the start-up gate
// held), right after its first frame. The copy of the file alone shows it.
TEST(Crash, ANewStoreReachesItsFileOnceTheFirstFrameIsShown) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "gate held" : "gate open");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (held)
      StartupGate::hold();
    LocalStore store;
    store.init(dir.path());
    const QString copy = dir.filePath(QStringLiteral("copy.db"));
    auto fileHoldsTheSchema = [&] {
      QFile::remove(copy);
      if (!QFile::copy(dir.filePath(QStringLiteral("parvel.db")), copy))
        return false;
      try {
        SqliteDb c = SqliteDb::open(copy);
        SqlStatement st = c.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name='books'");
        return st.next() && st.integer(0) == 1;
      } catch (...) {
        return false;
      }
    };
    QCoreApplication::processEvents();
    EXPECT_EQ(fileHoldsTheSchema(), !held);
    if (held)
      StartupGate::open();
    EXPECT_TRUE(test::waitUntil(fileHoldsTheSchema, std::chrono::seconds(30)));
    store.putProgress(makeProgress(kHashA, 7, Instant::now()));
    EXPECT_EQ(store.progress(kHashA)->charOffset, 7);
  }
}

// In a used profile, the book handed in at launch is stored before the first
// frame: that commit, the first into a new log, must not wait for the log's
// header to reach the disk (a busy disk held it for a third of a second). Once
// the frame is shown, commits sync as before and the worker begins the log.
TEST(Crash, CommitsBeforeTheFirstFrameDoNotSyncAndTheLogIsBegunAfterIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    LocalStore used;
    used.init(dir.path());
    used.putProgress(makeProgress(kHashA, 1, Instant::now()));
  }
  const QString file = dir.filePath(QStringLiteral("parvel.db"));
  ASSERT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal"))) << "a clean close leaves no log";
  auto logFrames = [&] {
    SqliteDb c = SqliteDb::open(file);
    SqlStatement st = c.prepare("PRAGMA wal_checkpoint(PASSIVE);");
    return st.next() ? st.integer(1) : -1;
  };
  StartupGate::hold();
  LocalStore store;
  store.init(dir.path());
  EXPECT_FALSE(store.commitsSync()) << "not until the first frame";
  store.putProgress(makeProgress(kHashA, 2, Instant::now()));
  StartupGate::open();
  ASSERT_TRUE(test::drainQueue());
  EXPECT_TRUE(store.commitsSync()) << "once the frame is shown";
  store.backgroundCheckpointsDone().waitForFinished();
  EXPECT_EQ(logFrames(), 1) << "the worker's own commit began the log anew";
  store.putProgress(makeProgress(kHashA, 3, Instant::now()));
  EXPECT_EQ(store.progress(kHashA)->charOffset, 3);
}

// A background checkpoint that copied the whole log starts the log anew on
// its own connection (one frame), so the next commit on the store's thread
// only appends to it and never waits for a new log header to reach the disk.
// A truncating one leaves no log at all.
TEST(Crash, ABackgroundCheckpointStartsTheLogAnewOffTheStoresThread) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  LocalStore store;
  store.init(dir.path());
  for (int i = 1; i <= 20; ++i)
    store.putProgress(makeProgress(kHashA, i, Instant::now()));
  auto logFrames = [&] {
    SqliteDb c = SqliteDb::open(dir.filePath(QStringLiteral("parvel.db")));
    SqlStatement st = c.prepare("PRAGMA wal_checkpoint(PASSIVE);");
    return st.next() ? st.integer(1) : -1;
  };
  EXPECT_GT(logFrames(), 1);
  store.checkpointInBackground().waitForFinished();
  EXPECT_EQ(logFrames(), 1) << "the worker's own commit began the log anew";
  store.putProgress(makeProgress(kHashA, 21, Instant::now()));

  store.checkpointInBackground(LocalStore::CheckpointMode::truncate).waitForFinished();
  EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("parvel.db-wal"))).size(), 0);
  EXPECT_EQ(store.progress(kHashA)->charOffset, 21);
}

TEST(Crash, CheckpointsDoneIsDoneOnlyOnceEveryBackgroundCheckpointHasRun) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  LocalStore store;
  store.init(dir.path());
  EXPECT_TRUE(store.backgroundCheckpointsDone().isFinished());
  store.putProgress(makeProgress(kHashA, 1, Instant::now()));
  // Another connection holds the write lock, so the store's worker waits on
  // it (SQLite's busy wait, seconds long): nothing queued can have run yet.
  SqliteDb holder = SqliteDb::open(dir.filePath(QStringLiteral("parvel.db")));
  holder.exec("BEGIN IMMEDIATE;");
  QFuture<void> passive = store.checkpointInBackground();
  QFuture<void> truncating = store.checkpointInBackground(LocalStore::CheckpointMode::truncate);
  QFuture<void> done = store.backgroundCheckpointsDone();
  EXPECT_FALSE(done.isFinished());
  holder.exec("COMMIT;");
  // Waited for as state: waitForFinished would take a job that has not
  // started off the worker and run it on this thread, beside the other.
  ASSERT_TRUE(test::waitUntil([&] { return done.isFinished(); }, std::chrono::seconds(30)));
  // The last one asked for has run, and so has every one before it.
  EXPECT_TRUE(passive.isFinished());
  EXPECT_TRUE(truncating.isFinished());
  EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("parvel.db-wal"))).size(), 0);
}
