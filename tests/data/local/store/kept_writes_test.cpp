// Writes the database refuses because the disk is full: each is kept and
// tried again with the next write, and the failure is told once per run of
// failures. The full disk is real: a child process whose files may not grow
// past a size (RLIMIT_FSIZE, SIGXFSZ ignored, so a write fails with EFBIG or
// stops short as on a full disk).
#include "store_fixture.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <sys/resource.h>

using namespace parvel;
using namespace parvel::testing;

namespace {

constexpr const char *kChildEnv = "PARVEL_FULL_FILES_CHILD_DIR";

using Kind = LocalStore::KeptWrite;

struct Told {
  Kind kind;
  SqlError::Cause cause;
};

// Files of this process may not grow past `bytes` (the soft limit; the hard
// one stays, so it can be lifted again).
void limitFileSize(rlim_t bytes) {
  rlimit r{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &r), 0);
  r.rlim_cur = bytes;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0);
}

// The child: started by the test below with the environment variable set.
TEST(FullFilesChild, KeepsRefusedWritesAndTellsOnce) {
  const QString dir = qEnvironmentVariable(kChildEnv);
  if (dir.isEmpty())
    GTEST_SKIP() << "only runs as the child of RefusedWritesAreKeptTriedAgainAndToldOnce";
  std::signal(SIGXFSZ, SIG_IGN);
  LocalStore store;
  store.init(dir);
  QList<Told> told;
  store.setWriteFailureHandler([&](Kind kind, const std::exception &e) {
    const auto *sql = dynamic_cast<const SqlError *>(&e);
    told.append({kind, sql ? sql->cause() : SqlError::Cause::other});
  });
  store.putBook(makeBook(kHashA));
  // The log folded in and emptied: from here on every commit must grow it.
  store.checkpoint();
  limitFileSize(1024);

  EXPECT_FALSE(store.writeOrKeep(Kind::place, "progress:a",
                                 [](LocalStore &s) { s.putProgress(makeProgress(kHashA, 10)); }));
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0].kind, Kind::place);
  EXPECT_TRUE(told[0].cause == SqlError::Cause::diskFull || told[0].cause == SqlError::Cause::diskIo);
  // More refused writes: kept (a newer place in place of the older one),
  // and not told again.
  EXPECT_FALSE(store.writeOrKeep(Kind::place, "progress:a",
                                 [](LocalStore &s) { s.putProgress(makeProgress(kHashA, 20)); }));
  EXPECT_FALSE(store.writeOrKeep(Kind::bookmark, "bookmark:bm1",
                                 [](LocalStore &s) { s.putBookmark(makeBookmark("bm1", kHashA, 20)); }));
  EXPECT_FALSE(store.writeOrKeep(Kind::settings, "reader", [](LocalStore &s) {
    s.saveSettings(QStringLiteral("reader"), QJsonObject{{QStringLiteral("fontSize"), 19}});
  }));
  EXPECT_EQ(told.size(), 1);
  EXPECT_EQ(store.keptWrites(), 3);
  EXPECT_EQ(store.progress(kHashA), std::nullopt);

  // Room again: the next write brings every kept one in, in order.
  limitFileSize(RLIM_INFINITY);
  EXPECT_TRUE(store.writeOrKeep(Kind::highlight, "highlight:h1",
                                [](LocalStore &s) { s.putHighlight(makeHighlight("h1", kHashA, 1, 5)); }));
  EXPECT_EQ(store.keptWrites(), 0);
  ASSERT_TRUE(store.progress(kHashA));
  EXPECT_EQ(store.progress(kHashA)->charOffset, 20);
  EXPECT_EQ(store.bookmarks(kHashA).size(), 1);
  EXPECT_EQ(store.readSettings(QStringLiteral("reader"))->value(QStringLiteral("fontSize")).toInt(), 19);
  EXPECT_EQ(store.highlights(kHashA).size(), 1);
  EXPECT_EQ(told.size(), 1);

  // A new run of failures is told again, once.
  store.checkpoint();
  limitFileSize(1024);
  EXPECT_FALSE(store.writeOrKeep(Kind::bookmark, "bookmark:bm2",
                                 [](LocalStore &s) { s.putBookmark(makeBookmark("bm2", kHashA, 30)); }));
  EXPECT_FALSE(store.writeOrKeep(Kind::place, "progress:a",
                                 [](LocalStore &s) { s.putProgress(makeProgress(kHashA, 30)); }));
  ASSERT_EQ(told.size(), 2);
  EXPECT_EQ(told[1].kind, Kind::bookmark);
  limitFileSize(RLIM_INFINITY);
}

TEST(FullFiles, RefusedWritesAreKeptTriedAgainAndToldOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildEnv, dir.path());
  env.insert("TEMP", dir.path());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=FullFilesChild.*"});
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString out = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("SKIPPED"))) << out.toStdString();
}

TEST(KeptWrites, AWriteThatFailsForAnotherReasonIsToldAndDropped) {
  // Not the disk: the same write would fail again, so it is not kept.
  QTemporaryDir dir;
  LocalStore store;
  store.init(dir.path());
  int told = 0;
  store.setWriteFailureHandler([&](Kind, const std::exception &) { ++told; });
  EXPECT_FALSE(
      store.writeOrKeep(Kind::settings, "x", [](LocalStore &) { throw FormatError(QStringLiteral("bad")); }));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(store.keptWrites(), 0);
  EXPECT_TRUE(
      store.writeOrKeep(Kind::place, "p", [](LocalStore &s) { s.putProgress(makeProgress(kHashA, 1)); }));
  EXPECT_EQ(store.progress(kHashA)->charOffset, 1);
}

} // namespace
