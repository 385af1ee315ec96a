// The SQLite wrapper: binding, columns by name, cached statements, transactions.
#include "data/local/store/app_paths.h"
#include "data/local/store/sqlite_db.h"
#include "data/local/thumbs/thumbnail_cache_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Every test starts with a new file database in its own temporary folder, holding one empty table
// with a column for each storage kind the tests bind.
class SqliteDbTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = SqliteDb::open(dir.path() + "/t.db");
    // An INTEGER PRIMARY KEY is SQLite's rowid, so lastInsertRowId() gives the id of the row just
    // added.
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT, n INTEGER, r REAL, b BLOB);");
  }
  QTemporaryDir dir;
  // Declared after dir and so destroyed before it: the connection goes first, then the folder with
  // the file.
  SqliteDb db;
};

TEST_F(SqliteDbTest, BindsEveryKindAndReadsColumnsByName) {
  // The byte array needs its explicit length 2: it starts with a NUL, so a length found by
  // scanning would be 0. The bool comes back below as integer 1.
  db.execute("INSERT INTO t(s,n,r,b) VALUES(?,?,?,?)", {QString(), true, 2.5, QByteArray("\0x", 2)});
  const qint64 id = db.lastInsertRowId();
  db.execute("INSERT INTO t(s,n,r,b) VALUES(?,?,?,?)",
             {std::optional<QString>(), std::optional<qint64>(), nullptr, QStringLiteral("한글 \u0000 end")});
  EXPECT_EQ(db.lastInsertRowId(), id + 1);

  // Lookup goes by the result's column name, so the alias counts and not the table's "s". ORDER BY
  // id keeps the two rows in insertion order.
  SqlStatement st = db.prepare("SELECT id, s AS text_alias, n, r, b FROM t ORDER BY id");
  ASSERT_TRUE(st.next());
  // A null QString is the empty text, never NULL.
  EXPECT_FALSE(st.isNull("text_alias"));
  EXPECT_EQ(st.text("text_alias"), QString());
  EXPECT_EQ(st.integer("n"), 1);
  EXPECT_EQ(st.real("r"), 2.5);
  EXPECT_EQ(st.columnCount(), 5);
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.optText("text_alias"), std::nullopt);
  EXPECT_EQ(st.optInteger("n"), std::nullopt);
  EXPECT_EQ(st.optReal("r"), std::nullopt);
  // Text bound to a BLOB column stays text, and the part after the embedded NUL must survive both
  // binding and reading.
  EXPECT_EQ(st.text("b"), QStringLiteral("한글 \u0000 end"));
  EXPECT_FALSE(st.next());
  EXPECT_THROW(st.column("missing"), SqlError);
}

TEST_F(SqliteDbTest, ParametersAreNeverSql) {
  // Spliced into the SQL, the quote would close the literal and the rest would run as a second
  // statement. Bound, it is stored and matched as plain text.
  const QString evil = QStringLiteral("x'); DROP TABLE t; --");
  db.execute("INSERT INTO t(s) VALUES(?)", {evil});
  SqlStatement st = db.prepare("SELECT s FROM t WHERE s=?");
  st.bindAll({evil});
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.text(0), evil);
}

TEST_F(SqliteDbTest, ErrorsNameTheStatementAndLeaveItReusable) {
  db.exec("CREATE TABLE u(k TEXT PRIMARY KEY);");
  db.execute("INSERT INTO u(k) VALUES(?)", {"a"});
  try {
    // The key "a" is taken, so this must throw. FAIL() is reached only if it doesn't.
    db.execute("INSERT INTO u(k) VALUES(?)", {"a"});
    FAIL();
  } catch (const SqlError &e) {
    EXPECT_TRUE(e.message().contains("UNIQUE")) << e.what();
    EXPECT_TRUE(e.message().contains("INSERT INTO u")) << e.what();
  }
  // The SQL text is the one that just failed. SQLite refuses new bindings on a statement that was
  // stepped and not reset, so a cached one must be reset on the error path too.
  EXPECT_NO_THROW(db.execute("INSERT INTO u(k) VALUES(?)", {"b"}));
  EXPECT_THROW(db.prepare("SELEC nothing"), SqlError);
  EXPECT_THROW(db.exec("garbage;"), SqlError);
  // Opening creates neither of the missing parent folders; it throws instead.
  EXPECT_THROW(SqliteDb::open(dir.path() + "/missing/dir/x.db"), SqlError);
}

TEST_F(SqliteDbTest, TheSameStatementCanBeUsedWhileItIsRunning) {
  for (int i = 0; i < 3; ++i)
    db.execute("INSERT INTO t(n) VALUES(?)", {i});
  int pairs = 0;
  SqlStatement outer = db.prepare("SELECT n FROM t");
  while (outer.next()) {
    // Same SQL text as the running outer statement. If both shared one SQLite statement, stepping
    // the inner would move the outer's cursor; kept apart, 3 outer rows times 3 inner rows give 9
    // pairs.
    SqlStatement inner = db.prepare("SELECT n FROM t");
    while (inner.next())
      ++pairs;
  }
  EXPECT_EQ(pairs, 9);
}

TEST_F(SqliteDbTest, TransactionsRollBackUnlessCommitted) {
  {
    // Leaves scope without commit(), so row 1 is rolled back.
    SqlTransaction tx(db);
    db.execute("INSERT INTO t(n) VALUES(1)");
  }
  {
    SqlTransaction tx(db);
    db.execute("INSERT INTO t(n) VALUES(2)");
    {
      // Dropping this undoes row 3 alone; row 2, written before the savepoint, stays in the outer
      // transaction.
      SqlTransaction inner(db); // a savepoint
      db.execute("INSERT INTO t(n) VALUES(3)");
    }
    {
      SqlTransaction inner(db);
      db.execute("INSERT INTO t(n) VALUES(4)");
      // Committing a savepoint only hands row 4 to the outer transaction. It reaches the file with
      // tx.commit(), which is why 2 and 4 are what remains.
      inner.commit();
    }
    tx.commit();
  }
  EXPECT_FALSE(db.inTransaction());
  QList<qint64> got;
  SqlStatement st = db.prepare("SELECT n FROM t ORDER BY n");
  while (st.next())
    got.append(st.integer(0));
  EXPECT_EQ(got, QList<qint64>({2, 4}));
}

// The store's connection shares the file with workers that write on their
// own (scans, chapter rows). A transaction holds the write lock from its
// start: another connection's commit after its first read can neither slip
// in nor make its later write fail as a stale snapshot.
TEST_F(SqliteDbTest, ATransactionHoldsTheWriteLockFromItsStart) {
  // WAL mode is stored in the file, so the connection opened next uses it too. In WAL, readers go
  // on while one connection writes.
  db.exec("PRAGMA journal_mode=WAL;");
  SqliteDb other = SqliteDb::open(dir.path() + "/t.db");
  // With no wait the blocked insert fails at once. Waiting could not help, as the lock's holder
  // runs on this same thread.
  other.exec("PRAGMA busy_timeout=0;");
  SqlTransaction tx(db);
  SqlStatement read = db.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(read.next());
  EXPECT_EQ(read.integer(0), 0);
  // Lets go of the SELECT before the writes and the commit that follow.
  read = SqlStatement();
  // The transaction has only read so far. Had it begun deferred, it would hold no write lock yet
  // and this insert would succeed.
  EXPECT_THROW(other.execute("INSERT INTO t(n) VALUES(1)"), SqlError);
  EXPECT_NO_THROW(db.execute("INSERT INTO t(n) VALUES(2)"));
  tx.commit();
  SqlStatement st = other.prepare("SELECT n FROM t");
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.integer(0), 2);
  // A single row, 2, shows that the refused insert left nothing behind.
  EXPECT_FALSE(st.next());
}

TEST_F(SqliteDbTest, UserVersion) {
  // SQLite gives a new database file user version 0.
  EXPECT_EQ(db.userVersion(), 0);
  db.setUserVersion(7);
  EXPECT_EQ(db.userVersion(), 7);
}

TEST(ThumbnailFolders, DeleteRemovesOneBookFolderAndRefusesOtherNames) {
  QTemporaryDir dir;
  const QString support = dir.path();
  const QString hash = QString(64, u'0');
  const QString folder = thumbs::dirFor(support, hash);
  EXPECT_EQ(folder, support + "/thumbs/" + hash);
  // The nested folder means that a delete has to recurse; removing plain files would leave it
  // behind.
  ASSERT_TRUE(QDir().mkpath(folder + "/nested"));
  QFile(folder + "/0.png").open(QIODevice::WriteOnly);
  QFile(folder + "/.used").open(QIODevice::WriteOnly);

  // Outside data the link points at must survive.
  QTemporaryDir outside;
  QFile keep(outside.path() + "/keep.png");
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.close();
  ASSERT_TRUE(QFile::link(outside.path(), folder + "/link"));

  // Each name breaks the rule in its own way: empty, a parent reference, upper-case hex, one
  // character short, and a path of 3 + 61 = 64 characters that a length check alone would let
  // through.
  for (const QString &bad : {QString(), QStringLiteral(".."), QString(64, u'A'), QString(63, u'0'),
                             QStringLiteral("../") + QString(61, u'0')}) {
    EXPECT_FALSE(thumbs::deleteFor(support, bad)) << bad.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(folder + "/0.png"));

  EXPECT_TRUE(thumbs::deleteFor(support, hash));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep.png"));
  EXPECT_TRUE(QFileInfo::exists(support + "/thumbs"));
  EXPECT_TRUE(thumbs::deleteFor(support, hash)); // nothing there: fine

  // A book folder that is itself a link: only the link goes.
  ASSERT_TRUE(QFile::link(outside.path(), folder));
  EXPECT_TRUE(thumbs::deleteFor(support, hash));
  // Asks about the link itself, where exists() would look through it at the target.
  EXPECT_FALSE(QFileInfo(folder).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep.png"));
}

TEST(AppPaths, TheEnvironmentMovesBothFolders) {
  // The environment belongs to the whole process, so the values found here are put back at the end
  // for later tests.
  const QByteArray oldSupport = qgetenv("PARVEL_SUPPORT_DIR");
  const QByteArray oldDocs = qgetenv("PARVEL_DOCUMENTS_DIR");
  // The trailing slash is deliberate: supportDir() must return the path without it.
  qputenv("PARVEL_SUPPORT_DIR", "/tmp/parvel-test/support/");
  qputenv("PARVEL_DOCUMENTS_DIR", "/tmp/parvel-test/docs");
  EXPECT_EQ(app_paths::supportDir(), QStringLiteral("/tmp/parvel-test/support"));
  EXPECT_EQ(app_paths::documentsDir(), QStringLiteral("/tmp/parvel-test/docs"));
  qunsetenv("PARVEL_SUPPORT_DIR");
  qunsetenv("PARVEL_DOCUMENTS_DIR");
  EXPECT_FALSE(app_paths::supportDir().isEmpty());
  EXPECT_TRUE(QDir::isAbsolutePath(app_paths::supportDir()));
  EXPECT_FALSE(app_paths::supportDir().endsWith(u'/'));
  // qgetenv() returns an empty array for an unset variable as well, so an empty value is not
  // restored and the variable stays unset.
  if (!oldSupport.isEmpty())
    qputenv("PARVEL_SUPPORT_DIR", oldSupport);
  if (!oldDocs.isEmpty())
    qputenv("PARVEL_DOCUMENTS_DIR", oldDocs);
}

} // namespace
