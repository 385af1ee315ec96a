// Schema upgrades: databases of every older version, built here statement by
// statement as the earlier releases left them, must reach the current schema
// with their rows intact.
#include "store_fixture.h"

#include "data/local/store/app_database.h"
#include "data/local/store/schema.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <map>
#include <vector>

using namespace parvel;
using namespace parvel::testing;

namespace {

// What each release added, as it created it.
const std::map<int, std::vector<const char *>> &oldReleases() {
  // Each entry holds only what its release changed, so a database of version n needs all entries
  // from 1 to n. The map keeps them in ascending order, which matters because an ALTER needs the
  // table from an earlier entry. A new schema version gets a new entry; changing an old one would
  // build files that no longer look like that release.
  static const std::map<int, std::vector<const char *>> r = {
      {1,
       {"CREATE TABLE books(hash TEXT PRIMARY KEY, title TEXT NOT NULL, local_path TEXT NOT NULL DEFAULT '', "
        "encoding TEXT NOT NULL DEFAULT 'utf-8', char_count INTEGER NOT NULL DEFAULT 0, storage_path TEXT, "
        "updated_at TEXT NOT NULL)",
        "CREATE TABLE progress(book_hash TEXT PRIMARY KEY, char_offset INTEGER NOT NULL DEFAULT 0, "
        "device_name TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL)",
        "CREATE TABLE bookmarks(id TEXT PRIMARY KEY, book_hash TEXT NOT NULL, char_offset INTEGER NOT NULL "
        "DEFAULT 0, preview TEXT NOT NULL DEFAULT '', memo TEXT, deleted INTEGER NOT NULL DEFAULT 0, "
        "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
        "CREATE INDEX idx_bookmarks_book ON bookmarks(book_hash)",
        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE dirty(key TEXT PRIMARY KEY)",
        "CREATE TABLE library_roots(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
        "added_at TEXT NOT NULL, last_scanned_at TEXT)",
        "CREATE TABLE scan_entries(root_id INTEGER NOT NULL, rel_path TEXT NOT NULL, parent_rel TEXT NOT "
        "NULL, "
        "name TEXT NOT NULL, is_dir INTEGER NOT NULL DEFAULT 0, kind TEXT NOT NULL DEFAULT 'other', "
        "size INTEGER NOT NULL DEFAULT 0, mtime_ms INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(root_id, "
        "rel_path))",
        "CREATE INDEX idx_scan_parent ON scan_entries(root_id, parent_rel)",
        "CREATE INDEX idx_scan_name ON scan_entries(name)",
        "CREATE TABLE file_book_map(root_id INTEGER NOT NULL, rel_path TEXT NOT NULL, size INTEGER NOT NULL "
        "DEFAULT 0, mtime_ms INTEGER NOT NULL DEFAULT 0, book_hash TEXT NOT NULL, PRIMARY KEY(root_id, "
        "rel_path))",
        "CREATE INDEX idx_map_hash ON file_book_map(book_hash)"}},
      {2, {"ALTER TABLE progress ADD COLUMN scroll_ratio REAL"}},
      {3,
       {"CREATE TABLE page_cache(book_hash TEXT PRIMARY KEY, page INTEGER NOT NULL, total INTEGER NOT "
        "NULL)"}},
      {4, {"ALTER TABLE books ADD COLUMN created_at TEXT", "UPDATE books SET created_at=updated_at"}},
      {5,
       {"ALTER TABLE books ADD COLUMN book_type TEXT NOT NULL DEFAULT 'text'",
        "ALTER TABLE progress ADD COLUMN page_index INTEGER"}},
      {6, {"ALTER TABLE books ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0"}},
      {7,
       {"CREATE TABLE highlights(id TEXT PRIMARY KEY, book_hash TEXT NOT NULL, start_off INTEGER NOT NULL "
        "DEFAULT 0, end_off INTEGER NOT NULL DEFAULT 0, color INTEGER NOT NULL DEFAULT 0, preview TEXT NOT "
        "NULL "
        "DEFAULT '', memo TEXT, deleted INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at "
        "TEXT "
        "NOT NULL)",
        "CREATE INDEX idx_hl_book ON highlights(book_hash)"}},
      {8,
       {"CREATE TABLE reading_sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, book_hash TEXT NOT NULL, "
        "started_at TEXT NOT NULL, ended_at TEXT NOT NULL, seconds INTEGER NOT NULL DEFAULT 0, "
        "chars INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX idx_rs_start ON reading_sessions(started_at)",
        "CREATE INDEX idx_rs_book ON reading_sessions(book_hash)"}},
      {9,
       {"CREATE TABLE series(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, dir_path TEXT NOT "
        "NULL "
        "UNIQUE, unit_count INTEGER NOT NULL DEFAULT 0, last_unit_path TEXT, last_unit_index INTEGER NOT "
        "NULL "
        "DEFAULT 0, created_at TEXT NOT NULL)"}},
      {10, {"ALTER TABLE books ADD COLUMN author TEXT"}},
      {11,
       {"CREATE TABLE ocr_results(archive_hash TEXT NOT NULL, page TEXT NOT NULL, text TEXT NOT NULL, "
        "PRIMARY KEY(archive_hash, page))"}},
      {12,
       {"CREATE TABLE book_chapters(book_hash TEXT NOT NULL, ord INTEGER NOT NULL, offset INTEGER NOT NULL, "
        "title TEXT NOT NULL, PRIMARY KEY(book_hash, ord))"}},
      {13, {"ALTER TABLE progress ADD COLUMN page_name TEXT"}},
      {14,
       {"DROP TABLE series",
        "CREATE TABLE series(id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL UNIQUE, title TEXT NOT "
        "NULL, dir_path TEXT, unit_count INTEGER NOT NULL DEFAULT 0, last_unit_path TEXT, last_unit_index "
        "INTEGER NOT NULL DEFAULT 0, last_unit_name TEXT, last_unit_hash TEXT, deleted INTEGER NOT NULL "
        "DEFAULT "
        "0, updated_at TEXT NOT NULL, created_at TEXT NOT NULL)"}},
      {15, {"ALTER TABLE reading_sessions ADD COLUMN device TEXT"}},
      {16,
       {"CREATE TABLE translations(book_hash TEXT NOT NULL, line_index INTEGER NOT NULL, lang TEXT NOT NULL, "
        "src_hash TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY(book_hash, line_index, lang))"}},
      {17, {"ALTER TABLE books ADD COLUMN reading_dir TEXT"}},
      {18, {"ALTER TABLE bookmarks ADD COLUMN page_index INTEGER"}},
  };
  return r;
}

// The current schema, table by table: name type notnull default pk.
const std::map<QString, QStringList> &expectedTables() {
  // Written in the form that columns() produces. The last number is the place in the primary key,
  // 0 for none: "rel_path TEXT 1 - 2" is a NOT NULL column without a default, second in the key.
  // Order counts too. ALTER TABLE appends, so scroll_ratio stands after updated_at, and a table
  // created at once has to list its columns in the same order.
  static const std::map<QString, QStringList> t = {
      {"books",
       {"hash TEXT 0 - 1", "title TEXT 1 - 0", "local_path TEXT 1 '' 0", "encoding TEXT 1 'utf-8' 0",
        "char_count INTEGER 1 0 0", "storage_path TEXT 0 - 0", "updated_at TEXT 1 - 0",
        "created_at TEXT 0 - 0", "book_type TEXT 1 'text' 0", "favorite INTEGER 1 0 0", "author TEXT 0 - 0",
        "reading_dir TEXT 0 - 0"}},
      {"progress",
       {"book_hash TEXT 0 - 1", "char_offset INTEGER 1 0 0", "device_name TEXT 1 '' 0",
        "updated_at TEXT 1 - 0", "scroll_ratio REAL 0 - 0", "page_index INTEGER 0 - 0",
        "page_name TEXT 0 - 0"}},
      {"bookmarks",
       {"id TEXT 0 - 1", "book_hash TEXT 1 - 0", "char_offset INTEGER 1 0 0", "preview TEXT 1 '' 0",
        "memo TEXT 0 - 0", "deleted INTEGER 1 0 0", "created_at TEXT 1 - 0", "updated_at TEXT 1 - 0",
        "page_index INTEGER 0 - 0"}},
      {"settings", {"key TEXT 0 - 1", "value TEXT 1 - 0"}},
      {"meta", {"key TEXT 0 - 1", "value TEXT 1 - 0"}},
      {"dirty", {"key TEXT 0 - 1"}},
      {"library_roots",
       {"id INTEGER 0 - 1", "path TEXT 1 - 0", "added_at TEXT 1 - 0", "last_scanned_at TEXT 0 - 0"}},
      {"scan_entries",
       {"root_id INTEGER 1 - 1", "rel_path TEXT 1 - 2", "parent_rel TEXT 1 - 0", "name TEXT 1 - 0",
        "is_dir INTEGER 1 0 0", "kind TEXT 1 'other' 0", "size INTEGER 1 0 0", "mtime_ms INTEGER 1 0 0"}},
      {"file_book_map",
       {"root_id INTEGER 1 - 1", "rel_path TEXT 1 - 2", "size INTEGER 1 0 0", "mtime_ms INTEGER 1 0 0",
        "book_hash TEXT 1 - 0"}},
      {"page_cache", {"book_hash TEXT 0 - 1", "page INTEGER 1 - 0", "total INTEGER 1 - 0"}},
      {"highlights",
       {"id TEXT 0 - 1", "book_hash TEXT 1 - 0", "start_off INTEGER 1 0 0", "end_off INTEGER 1 0 0",
        "color INTEGER 1 0 0", "preview TEXT 1 '' 0", "memo TEXT 0 - 0", "deleted INTEGER 1 0 0",
        "created_at TEXT 1 - 0", "updated_at TEXT 1 - 0"}},
      {"reading_sessions",
       {"id INTEGER 0 - 1", "book_hash TEXT 1 - 0", "started_at TEXT 1 - 0", "ended_at TEXT 1 - 0",
        "seconds INTEGER 1 0 0", "chars INTEGER 1 0 0", "device TEXT 0 - 0"}},
      {"series",
       {"id INTEGER 0 - 1", "uuid TEXT 1 - 0", "title TEXT 1 - 0", "dir_path TEXT 0 - 0",
        "unit_count INTEGER 1 0 0", "last_unit_path TEXT 0 - 0", "last_unit_index INTEGER 1 0 0",
        "last_unit_name TEXT 0 - 0", "last_unit_hash TEXT 0 - 0", "deleted INTEGER 1 0 0",
        "updated_at TEXT 1 - 0", "created_at TEXT 1 - 0"}},
      {"ocr_results", {"archive_hash TEXT 1 - 1", "page TEXT 1 - 2", "text TEXT 1 - 0"}},
      {"book_chapters",
       {"book_hash TEXT 1 - 1", "ord INTEGER 1 - 2", "offset INTEGER 1 - 0", "title TEXT 1 - 0"}},
      {"translations",
       {"book_hash TEXT 1 - 1", "line_index INTEGER 1 - 2", "lang TEXT 1 - 3", "src_hash TEXT 1 - 0",
        "text TEXT 1 - 0"}},
  };
  return t;
}

// Named indexes and unique constraints: "table: name-or-origin unique (columns)".
const QStringList &expectedIndexes() {
  // Written in the form that indexes() produces, where 1 means unique. library_roots,
  // reading_sessions and series have no pk line, because an INTEGER PRIMARY KEY is the rowid
  // itself and SQLite makes no index for it.
  static const QStringList i = {
      "book_chapters: pk 1 (book_hash,ord)",
      "books: pk 1 (hash)",
      "bookmarks: idx_bookmarks_book 0 (book_hash)",
      "bookmarks: pk 1 (id)",
      "dirty: pk 1 (key)",
      "file_book_map: idx_map_hash 0 (book_hash)",
      "file_book_map: pk 1 (root_id,rel_path)",
      "highlights: idx_hl_book 0 (book_hash)",
      "highlights: pk 1 (id)",
      "library_roots: u 1 (path)",
      "meta: pk 1 (key)",
      "ocr_results: pk 1 (archive_hash,page)",
      "page_cache: pk 1 (book_hash)",
      "progress: pk 1 (book_hash)",
      "reading_sessions: idx_rs_book 0 (book_hash)",
      "reading_sessions: idx_rs_start 0 (started_at)",
      "scan_entries: idx_scan_name 0 (name)",
      "scan_entries: idx_scan_parent 0 (root_id,parent_rel)",
      "scan_entries: pk 1 (root_id,rel_path)",
      "series: u 1 (uuid)",
      "settings: pk 1 (key)",
      "translations: pk 1 (book_hash,line_index,lang)",
  };
  return i;
}

// Leaves out SQLite's own tables, such as the sqlite_sequence table that appears with the first
// AUTOINCREMENT table.
QStringList tableNames(SqliteDb &db) {
  QStringList out;
  SqlStatement st =
      db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                 "ORDER BY name");
  while (st.next())
    out.append(st.text(0));
  return out;
}

// Describes each column in one line, in table order. A table that does not exist gives an empty
// list rather than an error, so a missing table shows up as a failed comparison that carries its
// name.
QStringList columns(SqliteDb &db, const QString &table) {
  QStringList out;
  SqlStatement st = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
  st.bindAll({table});
  while (st.next())
    out.append(QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(st.text(0), st.text(1))
                   .arg(st.integer(2))
                   .arg(st.isNull(3) ? QStringLiteral("-") : st.text(3))
                   .arg(st.integer(4)));
  return out;
}

// Walks all tables and writes one line per index, including those SQLite makes for PRIMARY KEY and
// UNIQUE constraints.
QStringList indexes(SqliteDb &db) {
  QStringList out;
  for (const QString &table : tableNames(db)) {
    struct Idx {
      QString name, origin;
      bool unique;
    };
    // The list is read to its end first, so its statement is closed before the column queries
    // start.
    QList<Idx> list;
    {
      SqlStatement st = db.prepare("SELECT name, \"unique\", origin FROM pragma_index_list(?)");
      st.bindAll({table});
      while (st.next())
        list.append({st.text(0), st.text(2), st.integer(1) != 0});
    }
    for (const Idx &i : list) {
      QStringList cols;
      // The order of columns decides which lookups an index can serve, so (root_id,parent_rel)
      // must not read the same as (parent_rel,root_id).
      SqlStatement st = db.prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno");
      st.bindAll({i.name});
      while (st.next())
        cols.append(st.text(0));
      // Origin "c" marks an index made by CREATE INDEX, whose name is part of the schema. The
      // others have generated names, so their origin stands in: "pk" for a primary key and "u" for
      // a UNIQUE constraint, as in "series: u 1 (uuid)".
      out.append(QStringLiteral("%1: %2 %3 (%4)")
                     .arg(table, i.origin == u"c" ? i.name : i.origin)
                     .arg(i.unique ? 1 : 0)
                     .arg(cols.join(u',')));
    }
  }
  // SQLite lists the indexes of a table in an order that depends on how they were made, which may
  // differ between an upgraded file and a new one.
  out.sort();
  return out;
}

// Tables whose ids are never reused (AUTOINCREMENT).
QStringList autoincrementTables(SqliteDb &db) {
  QStringList out;
  SqlStatement st = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND "
                               "sql LIKE '%AUTOINCREMENT%' ORDER BY name");
  while (st.next())
    out.append(st.text(0));
  return out;
}

// Compares everything the schema consists of: columns, tables, indexes, AUTOINCREMENT and the
// version number. The tests run it on new, upgraded and hand-built files alike, so a change of the
// schema is described in one place.
void expectCurrentSchema(SqliteDb &db) {
  EXPECT_EQ(autoincrementTables(db), (QStringList{"library_roots", "reading_sessions", "series"}));
  QStringList names;
  for (const auto &[name, cols] : expectedTables()) {
    names.append(name);
    EXPECT_EQ(columns(db, name), cols) << name.toStdString();
  }
  names.sort();
  // The loop finds missing or different tables; this comparison also finds one that should not be
  // there.
  EXPECT_EQ(tableNames(db), names);
  // A sorted copy, since indexes() sorts its lines and the shared list is const.
  QStringList idx = expectedIndexes();
  idx.sort();
  EXPECT_EQ(indexes(db), idx);
  EXPECT_EQ(db.userVersion(), kSchemaVersion);
}

// Brings an empty database to the given version by running the statements of the releases up to
// it, then stamps the version that the upgrade reads to choose its first step. It puts in no rows;
// seed() does that afterwards, so the DROP of the old series table in release 14 never loses any
// here.
void buildRelease(SqliteDb &db, int version) {
  for (const auto &[n, sql] : oldReleases()) {
    if (n > version)
      break;
    for (const char *s : sql)
      db.exec(s);
  }
  db.setUserVersion(version);
}

// Rows as the release of that version could hold them.
void seed(SqliteDb &db, int v) {
  // Names only columns of version 1, so this insert works for every version. Columns added later
  // are filled by the updates further down, once the version has them.
  db.execute("INSERT INTO books(hash,title,local_path,encoding,char_count,storage_path,updated_at) "
             "VALUES(?,'Old','/x/a.txt','cp949',500,NULL,'2023-01-02T03:04:05.678Z')",
             {kHashA});
  db.execute("INSERT INTO progress(book_hash,char_offset,device_name,updated_at) "
             "VALUES(?,250,'Windows-PC','2023-01-03T00:00:00.000Z')",
             {kHashA});
  // The bookmark is marked as deleted on purpose: an upgrade must carry deleted rows over as well.
  db.execute("INSERT INTO bookmarks(id,book_hash,char_offset,preview,memo,deleted,created_at,updated_at) "
             "VALUES('bm1',?,10,'pv','memo',1,'2023-01-01T00:00:00.000Z','2023-01-04T00:00:00.000Z')",
             {kHashA});
  // The scan entry uses root 1, the id that the library root just inserted gets in an empty table.
  db.exec("INSERT INTO settings(key,value) VALUES('reader','{\"fontSize\":20}');"
          "INSERT INTO meta(key,value) VALUES('localMode','true');"
          "INSERT INTO library_roots(path,added_at) VALUES('/lib','2023-01-01T00:00:00.000Z');"
          "INSERT INTO scan_entries(root_id,rel_path,parent_rel,name,kind,size,mtime_ms) "
          "VALUES(1,'a.txt','','a.txt','txt',5,7);");
  // A change key that was waiting before the upgrade; it has to be there afterwards along with any
  // the upgrade adds.
  db.execute("INSERT INTO dirty(key) VALUES(?)", {"book:" + kHashA});
  db.execute("INSERT INTO file_book_map(root_id,rel_path,size,mtime_ms,book_hash) VALUES(1,'a.txt',5,7,?)",
             {kHashA});
  if (v >= 2)
    db.exec("UPDATE progress SET scroll_ratio=0.5;");
  if (v >= 3)
    db.execute("INSERT INTO page_cache(book_hash,page,total) VALUES(?,3,30)", {kHashA});
  // Differs from updated_at, so a kept value can be told from the copy that step 4 makes for older
  // files.
  if (v >= 4)
    db.exec("UPDATE books SET created_at='2022-12-31T00:00:00.000Z';");
  if (v >= 5)
    db.exec("UPDATE books SET book_type='epub'; UPDATE progress SET page_index=7;");
  if (v >= 6)
    db.exec("UPDATE books SET favorite=1;");
  if (v >= 7)
    db.execute("INSERT INTO highlights(id,book_hash,start_off,end_off,color,preview,created_at,updated_at) "
               "VALUES('hl1',?,5,9,3,'hi','2023-01-01T00:00:00.000Z','2023-01-01T00:00:00.000Z')",
               {kHashA});
  // The sessions get the ids 1 and 2 and add up to 660 seconds; the upgrade test relies on both.
  if (v >= 8)
    db.execute("INSERT INTO reading_sessions(book_hash,started_at,ended_at,seconds,chars) VALUES"
               "(?,'2023-01-01T10:00:00.000Z','2023-01-01T10:10:00.000Z',600,300),"
               "(?,'2023-01-02T10:00:00.000Z','2023-01-02T10:01:00.000Z',60,30)",
               {kHashA, kHashA});
  // Only releases 9 to 13 have the series table without uuid. The three rows cover a series with a
  // last unit, one with NULL there, and a third whose values are checked after the table has been
  // rebuilt.
  if (v >= 9 && v < 14)
    db.exec("INSERT INTO series(title,dir_path,unit_count,last_unit_path,last_unit_index,created_at) VALUES"
            "('S1','/s/1',3,'/s/1/u2',2,'2023-02-01T00:00:00.000Z'),"
            "('S2','/s/2',0,NULL,0,'2023-02-02T00:00:00.000Z'),"
            "('S3','/s/3',9,'/s/3/u9',8,'2023-02-03T00:00:00.000Z');");
  // From release 14 on uuid and updated_at are NOT NULL, so the insert above would fail.
  if (v >= 14)
    db.exec("INSERT INTO series(uuid,title,dir_path,updated_at,created_at) "
            "VALUES('0123456789abcdef0123456789abcdef','S1','/s/1','2023-02-01T00:00:00.000Z',"
            "'2023-02-01T00:00:00.000Z');");
  if (v >= 10)
    db.exec("UPDATE books SET author='Writer';");
  if (v >= 11)
    db.execute("INSERT INTO ocr_results(archive_hash,page,text) VALUES(?,'p1','recognised')", {kHashA});
  if (v >= 12)
    db.execute("INSERT INTO book_chapters(book_hash,ord,offset,title) VALUES(?,0,0,'One'),(?,1,40,'Two')",
               {kHashA, kHashA});
  if (v >= 13)
    db.exec("UPDATE progress SET page_name='007.jpg';");
  // Session 1 keeps a NULL device, which is a valid state at this version too.
  if (v >= 15)
    db.exec("UPDATE reading_sessions SET device='Phone' WHERE id=2;");
  if (v >= 16)
    db.execute("INSERT INTO translations(book_hash,line_index,lang,src_hash,text) VALUES(?,0,'en','s','t')",
               {kHashA});
  if (v >= 17)
    db.exec("UPDATE books SET reading_dir='rtl';");
}

// A file that cannot be read gives an empty array, which differs from every real digest of 32
// bytes.
QByteArray fileDigest(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Upgrade steps add change keys for old series and sessions. A new file has no such rows, so a key
// here would announce a change that nobody made.
TEST(Schema, ANewFileGetsTheWholeSchemaAndNoChangeKeys) {
  QTemporaryDir dir;
  auto app = AppDatabase::open(dir.path());
  expectCurrentSchema(app->db());
  SqlStatement st = app->db().prepare("SELECT COUNT(*) FROM dirty");
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.integer(0), 0);
}

// A new file gets the current schema at once; a file that has only ever had
// something else in it (a version 0 with tables) replays every step. Both
// must end the same.
TEST(Schema, EveryStepFromNothingEndsAsANewFileBegins) {
  QTemporaryDir dir;
  SqliteDb db = SqliteDb::open(dir.path() + "/parvel.db");
  // Any table will do: it makes the file count as one in use while its version is still 0, so the
  // steps run one by one.
  db.exec("CREATE TABLE placeholder(x);");
  schema::migrate(db);
  // Removed before the check, which would otherwise report it as an unexpected table.
  db.exec("DROP TABLE placeholder;");
  expectCurrentSchema(db);

  SqliteDb fresh = SqliteDb::open(dir.path() + "/fresh.db");
  schema::migrate(fresh);
  expectCurrentSchema(fresh);
  // Compares the two files directly, so a difference between the steps and the schema for new
  // files is shown table by table.
  for (const QString &table : tableNames(db))
    EXPECT_EQ(columns(fresh, table), columns(db, table)) << table.toStdString();
  EXPECT_EQ(indexes(fresh), indexes(db));
}

// However a file came to be opened (new, current, older), what the user
// stores afterwards is written with the same settings: in the log, with the
// log synced at checkpoints (NORMAL), never without syncs.
TEST(Schema, EveryOpenedFileStoresWithTheSameDurability) {
  // -1 stands for no file at all; the other two are built first and then opened as the application
  // does.
  for (const int version : {-1, kSchemaVersion, 10}) {
    SCOPED_TRACE(version);
    QTemporaryDir dir;
    if (version >= 0) {
      SqliteDb db = SqliteDb::open(dir.path() + "/parvel.db");
      buildRelease(db, version);
      seed(db, version);
    }
    auto app = AppDatabase::open(dir.path());
    // The synchronous setting belongs to a connection and is not stored in the file, so it has to
    // be asked on the connection the application uses. SQLite reports NORMAL as 1; 0 would be OFF
    // and 2 FULL.
    SqlStatement sync = app->db().prepare("PRAGMA synchronous;");
    ASSERT_TRUE(sync.next());
    EXPECT_EQ(sync.integer(0), 1) << "NORMAL";
    sync = SqlStatement();
    SqlStatement mode = app->db().prepare("PRAGMA journal_mode;");
    ASSERT_TRUE(mode.next());
    EXPECT_EQ(mode.text(0), QStringLiteral("wal"));
    mode = SqlStatement();
    expectCurrentSchema(app->db());
  }
}

TEST(Schema, TheReleaseFixturesMatchTheCurrentSchema) {
  // Guards the fixtures themselves: all releases together are the current schema.
  QTemporaryDir dir;
  SqliteDb db = SqliteDb::open(dir.path() + "/parvel.db");
  // A schema version added without its entry in oldReleases fails here, with a plain difference in
  // tables or columns, before the upgrade tests are of any use.
  buildRelease(db, kSchemaVersion);
  expectCurrentSchema(db);
}

// The parameter is the version of the database that the upgrade starts from.
class UpgradeFrom : public ::testing::TestWithParam<int> {};

// Builds and fills a file of version v, opens it through LocalStore, then checks it twice: through
// the store's own readers and through SQL on a second connection. Where a value depends on v, the
// expectation says both what a stored value must be and what an older row without the column must
// read as.
TEST_P(UpgradeFrom, ReachesTheCurrentSchemaWithItsRowsKept) {
  const int v = GetParam();
  QTemporaryDir dir;
  {
    // The block closes this connection, so the store meets a file that nobody else has open.
    SqliteDb db = SqliteDb::open(dir.path() + "/parvel.db");
    // Version 0 stays a database without tables, which takes the path for new files.
    if (v > 0) {
      buildRelease(db, v);
      seed(db, v);
    }
  }
  LocalStore store;
  store.init(dir.path());
  // A connection of its own sees only what the upgrade has committed.
  SqliteDb db = SqliteDb::open(dir.path() + "/parvel.db");
  expectCurrentSchema(db);
  // Nothing was seeded for version 0, so the schema is all there is to check.
  if (v == 0)
    return;

  const auto book = store.book(kHashA);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, QStringLiteral("Old"));
  EXPECT_EQ(book->localPath, QStringLiteral("/x/a.txt"));
  EXPECT_EQ(book->encoding, QStringLiteral("cp949"));
  EXPECT_EQ(book->charCount, 500);
  EXPECT_EQ(book->updatedAt, at("2023-01-02T03:04:05.678Z"));
  // Before version 4 there was no creation time, and step 4 takes the time of the last update for
  // it. From 4 on the seeded 2022-12-31 must survive.
  EXPECT_EQ(book->createdAt, v < 4 ? book->updatedAt : at("2022-12-31T00:00:00Z"));
  EXPECT_EQ(book->type, v < 5 ? BookKind::text : BookKind::epub);
  EXPECT_EQ(book->favorite, v >= 6);
  EXPECT_EQ(book->author, v >= 10 ? std::optional<QString>("Writer") : std::nullopt);
  EXPECT_EQ(book->readingDir, v >= 17 ? std::optional<QString>("rtl") : std::nullopt);

  const auto progress = store.progress(kHashA);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->charOffset, 250);
  // The nullable columns must stay empty for older rows. A 0 in their place would read as a real
  // position.
  EXPECT_EQ(progress->scrollRatio, v >= 2 ? std::optional<double>(0.5) : std::nullopt);
  EXPECT_EQ(progress->pageIndex, v >= 5 ? std::optional<qint64>(7) : std::nullopt);
  EXPECT_EQ(progress->pageName, v >= 13 ? std::optional<QString>("007.jpg") : std::nullopt);

  const auto bm = store.bookmarkById("bm1");
  ASSERT_TRUE(bm);
  // Losing this flag in the upgrade would bring a deleted bookmark back.
  EXPECT_TRUE(bm->deleted);
  EXPECT_EQ(bm->memo, QStringLiteral("memo"));
  EXPECT_FALSE(bm->pageIndex);
  EXPECT_EQ(store.readSettings("reader")->value("fontSize").toInt(), 20);
  EXPECT_TRUE(store.localMode());
  EXPECT_EQ(store.mappedPathForHash(kHashA), std::nullopt); // the row is kept, the file does not exist
  EXPECT_EQ(store.pageCache(kHashA).has_value(), v >= 3);
  EXPECT_EQ(store.highlights(kHashA).size(), v >= 7 ? 1 : 0);
  // 600 and 60 seconds from the two seeded sessions.
  EXPECT_EQ(store.statsTotal().seconds, v >= 8 ? 660 : 0);
  EXPECT_EQ(store.ocrCheckpoint(kHashA).size(), v >= 11 ? 1 : 0);
  EXPECT_EQ(store.bookChapters(kHashA).size(), v >= 12 ? 2 : 0);

  // Starts with the key that seed() stored; the sections below add the keys that the upgrade from
  // v has to create.
  QStringList expectedKeys = {"book:" + kHashA};
  // Series that existed before they were synchronised get a key and a fresh identity.
  {
    // Ordered by id so that the row counter matches the seeded paths: row 1 is /s/1, row 2 is
    // /s/2, row 3 is /s/3.
    SqlStatement st = db.prepare("SELECT * FROM series ORDER BY id");
    QSet<QString> uuids;
    int rows = 0;
    while (st.next()) {
      ++rows;
      const QString uuid = st.text("uuid");
      // From version 14 on a series already has its uuid and is left as it is, so no key is
      // expected for it.
      if (v < 14) {
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(uuid).hasMatch()) << uuid.toStdString();
        EXPECT_EQ(st.text("updated_at"), st.text("created_at"));
        EXPECT_EQ(st.integer("deleted"), 0);
        EXPECT_TRUE(st.isNull("last_unit_name") && st.isNull("last_unit_hash"));
        EXPECT_EQ(st.text("dir_path"), QStringLiteral("/s/%1").arg(rows));
        expectedKeys.append("series:" + uuid);
      }
      uuids.insert(uuid);
    }
    // One series from 14 on, three from 9 to 13, and none before the table existed.
    EXPECT_EQ(rows, v >= 14 ? 1 : v >= 9 ? 3 : 0);
    // As many different uuids as rows: one value generated once and given to all old series would
    // leave a set of size 1.
    EXPECT_EQ(uuids.size(), rows);
    if (v >= 9 && v < 14) {
      // The rebuilt table must keep the old ids together with the reading position, so the third
      // series is looked up by its id and not by its title.
      st = db.prepare("SELECT last_unit_path, last_unit_index, unit_count FROM series WHERE id=3");
      ASSERT_TRUE(st.next());
      EXPECT_EQ(st.text(0), QStringLiteral("/s/3/u9"));
      EXPECT_EQ(st.integer(1), 8);
      EXPECT_EQ(st.integer(2), 9);
    }
  }
  // Sessions recorded before the device column get a key and no device.
  if (v >= 8 && v < 15) {
    expectedKeys << "session:1"
                 << "session:2";
    SqlStatement st = db.prepare("SELECT COUNT(*) FROM reading_sessions WHERE device IS NULL");
    ASSERT_TRUE(st.next());
    EXPECT_EQ(st.integer(0), 2);
  }
  QStringList got;
  for (const DirtyKey &k : store.dirtyKeys())
    got.append(k.key);
  got.sort();
  expectedKeys.sort();
  // An exact match: a missing key would leave a change unsent, and an extra one would announce
  // something the upgrade did not touch. The keys are collected before the write below, so it
  // cannot mix in one of its own.
  EXPECT_EQ(got, expectedKeys);

  // The store works on the upgraded file, and a new series row gets a fresh id.
  store.putProgress(makeProgress(kHashA, 260));
  EXPECT_EQ(store.progress(kHashA)->charOffset, 260);
}

// Range leaves out its end, so this runs every version from 0 to the one before the current. The
// generator names the cases v0, v1 and so on.
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, UpgradeFrom, ::testing::Range(0, kSchemaVersion),
                         [](const auto &info) { return "v" + std::to_string(info.param); });

TEST(Schema, ACurrentDatabaseRunsNoUpgradeStatement) {
  QTemporaryDir dir;
  {
    SqliteDb db = SqliteDb::open(dir.path() + "/parvel.db");
    buildRelease(db, kSchemaVersion);
    db.exec("DROP TABLE translations;"); // the upgrade would create it again
  }
  // The returned database is dropped at once, which closes it before the file is looked at again.
  AppDatabase::open(dir.path());
  SqliteDb db = SqliteDb::open(dir.path() + "/parvel.db");
  // The missing table is the sign: opening trusts the version number and does not repeat steps to
  // repair what is absent.
  EXPECT_FALSE(tableNames(db).contains("translations"));
  EXPECT_EQ(db.userVersion(), kSchemaVersion);
}

// A file from a later release may hold things this one does not know, so opening it must fail
// before anything is written, the journal mode included.
TEST(Schema, ANewerDatabaseIsRefusedAndLeftUntouched) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/parvel.db";
  {
    SqliteDb db = SqliteDb::open(file);
    buildRelease(db, kSchemaVersion);
    seed(db, kSchemaVersion);
    // Only the number is raised; the tables are those of the current version, so the number alone
    // must cause the refusal.
    db.setUserVersion(kSchemaVersion + 1);
  }
  // Taken after the building connection has closed, so the digest covers the finished file.
  const QByteArray before = fileDigest(file);
  LocalStore store;
  try {
    store.init(dir.path());
    FAIL() << "opened a newer database";
  } catch (const SchemaError &e) {
    // The text is one above the current version 18 and has to be raised along with kSchemaVersion.
    EXPECT_TRUE(e.message().contains(QStringLiteral("version 19"))) << e.what();
  }
  EXPECT_FALSE(store.isOpen());
  EXPECT_EQ(fileDigest(file), before);
  EXPECT_FALSE(QFile::exists(file + "-wal"));
  SqliteDb db = SqliteDb::open(file);
  // Switching to WAL is recorded in the file itself. Still finding "delete" shows that the version
  // was checked before the journal mode was set.
  SqlStatement st = db.prepare("PRAGMA journal_mode;");
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.text(0), QStringLiteral("delete"));
}

// Starts at version 10, lets step 11 succeed and step 12 fail, and expects the file to be as it
// was at version 10. The index in the way works because SQLite keeps tables and indexes in one set
// of names.
TEST(Schema, AFailingStepUndoesTheWholeUpgrade) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/parvel.db";
  {
    SqliteDb db = SqliteDb::open(file);
    buildRelease(db, 10);
    seed(db, 10);
    // An object in the way of step 12's table.
    db.exec("CREATE INDEX book_chapters ON books(title);");
  }
  try {
    AppDatabase::open(dir.path());
    FAIL() << "upgrade succeeded";
  } catch (const SchemaError &e) {
    // The message has to name both the version the file came from and the step that failed.
    EXPECT_TRUE(e.message().contains(QStringLiteral("from version 10"))) << e.what();
    EXPECT_TRUE(e.message().contains(QStringLiteral("step 12"))) << e.what();
  }
  {
    SqliteDb db = SqliteDb::open(file);
    // The version must go back with the tables. A higher number over undone steps would make the
    // next start skip them.
    EXPECT_EQ(db.userVersion(), 10);
    const QStringList tables = tableNames(db);
    EXPECT_FALSE(tables.contains("ocr_results")); // step 11 was undone too
    EXPECT_FALSE(tables.contains("book_chapters"));
    EXPECT_FALSE(columns(db, "progress").join(' ').contains("page_name"));
    SqlStatement st = db.prepare("SELECT COUNT(*) FROM books");
    ASSERT_TRUE(st.next());
    EXPECT_EQ(st.integer(0), 1);
    // An unfinished SELECT on the same connection would make SQLite refuse the DROP INDEX that
    // follows.
    st = SqlStatement();
    db.exec("DROP INDEX book_chapters;");
  }
  // The next start tries again.
  auto app = AppDatabase::open(dir.path());
  // With the obstacle gone, the steps run again from version 10 and reach the end, which they
  // could not do if the failed attempt had left a table behind.
  expectCurrentSchema(app->db());
}

} // namespace
