/*
 * Creates or upgrades the library database so that its stored user version ends at kSchemaVersion.
 * migrate reads that version and picks one of two routes: an empty file gets the finished table
 * list in one go, while an older file gets the numbered steps it lacks. Both routes run inside a
 * single SqlTransaction that also writes the new version, so tables and version change together or
 * not at all. Failures leave as SchemaError, except damage and disk refusals, which keep their
 * SqlError type for the caller to tell apart.
 */
#include "data/local/store/schema.h"

#include "data/local/store/sqlite_db.h"

#include <vector>

namespace parvel::schema {

namespace {

// One upgrade: the version the schema has reached once all of sql has run, and the statements to
// run, front to back.
struct Step {
  int version;
  std::vector<const char *> sql;
};

// Every step that leads from an older schema to the current one, in order.
// A database at version v runs the steps above v. Never change a released step:
// add a new one.
const std::vector<Step> &steps() {
  // Built once, on the first call. migrate walks the list as it stands and does not sort it, so
  // versions must ascend. Step 1 uses IF NOT EXISTS because a version 0 file that already has
  // tables comes through here too; ADD COLUMN has no such guard and fails on a column that exists.
  // Step 14 rebuilds series because ADD COLUMN can neither add a UNIQUE column nor lift NOT NULL
  // from dir_path. Its insert into dirty must follow the rename, since it reads the new uuid
  // column from series.
  static const std::vector<Step> s = {
      {1,
       {"CREATE TABLE IF NOT EXISTS books(hash TEXT PRIMARY KEY, title TEXT NOT NULL, "
        "local_path TEXT NOT NULL DEFAULT '', encoding TEXT NOT NULL DEFAULT 'utf-8', "
        "char_count INTEGER NOT NULL DEFAULT 0, storage_path TEXT, updated_at TEXT NOT NULL);",
        "CREATE TABLE IF NOT EXISTS progress(book_hash TEXT PRIMARY KEY, char_offset INTEGER NOT NULL "
        "DEFAULT 0, "
        "device_name TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL);",
        "CREATE TABLE IF NOT EXISTS bookmarks(id TEXT PRIMARY KEY, book_hash TEXT NOT NULL, "
        "char_offset INTEGER NOT NULL DEFAULT 0, preview TEXT NOT NULL DEFAULT '', memo TEXT, "
        "deleted INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);",
        "CREATE INDEX IF NOT EXISTS idx_bookmarks_book ON bookmarks(book_hash);",
        "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);",
        "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);",
        "CREATE TABLE IF NOT EXISTS dirty(key TEXT PRIMARY KEY);",
        "CREATE TABLE IF NOT EXISTS library_roots(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL "
        "UNIQUE, "
        "added_at TEXT NOT NULL, last_scanned_at TEXT);",
        "CREATE TABLE IF NOT EXISTS scan_entries(root_id INTEGER NOT NULL, rel_path TEXT NOT NULL, "
        "parent_rel TEXT NOT NULL, name TEXT NOT NULL, is_dir INTEGER NOT NULL DEFAULT 0, "
        "kind TEXT NOT NULL DEFAULT 'other', size INTEGER NOT NULL DEFAULT 0, mtime_ms INTEGER NOT NULL "
        "DEFAULT 0, "
        "PRIMARY KEY(root_id, rel_path));",
        "CREATE INDEX IF NOT EXISTS idx_scan_parent ON scan_entries(root_id, parent_rel);",
        "CREATE INDEX IF NOT EXISTS idx_scan_name ON scan_entries(name);",
        "CREATE TABLE IF NOT EXISTS file_book_map(root_id INTEGER NOT NULL, rel_path TEXT NOT NULL, "
        "size INTEGER NOT NULL DEFAULT 0, mtime_ms INTEGER NOT NULL DEFAULT 0, book_hash TEXT NOT NULL, "
        "PRIMARY KEY(root_id, rel_path));",
        "CREATE INDEX IF NOT EXISTS idx_map_hash ON file_book_map(book_hash);"}},
      {2, {"ALTER TABLE progress ADD COLUMN scroll_ratio REAL;"}},
      {3,
       {"CREATE TABLE IF NOT EXISTS page_cache(book_hash TEXT PRIMARY KEY, page INTEGER NOT NULL, "
        "total INTEGER NOT NULL);"}},
      {4,
       {"ALTER TABLE books ADD COLUMN created_at TEXT;",
        "UPDATE books SET created_at = updated_at WHERE created_at IS NULL;"}},
      {5,
       {"ALTER TABLE books ADD COLUMN book_type TEXT NOT NULL DEFAULT 'text';",
        "ALTER TABLE progress ADD COLUMN page_index INTEGER;"}},
      {6, {"ALTER TABLE books ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0;"}},
      {7,
       {"CREATE TABLE IF NOT EXISTS highlights(id TEXT PRIMARY KEY, book_hash TEXT NOT NULL, "
        "start_off INTEGER NOT NULL DEFAULT 0, end_off INTEGER NOT NULL DEFAULT 0, color INTEGER NOT NULL "
        "DEFAULT 0, "
        "preview TEXT NOT NULL DEFAULT '', memo TEXT, deleted INTEGER NOT NULL DEFAULT 0, "
        "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);",
        "CREATE INDEX IF NOT EXISTS idx_hl_book ON highlights(book_hash);"}},
      {8,
       {"CREATE TABLE IF NOT EXISTS reading_sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "book_hash TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT NOT NULL, "
        "seconds INTEGER NOT NULL DEFAULT 0, chars INTEGER NOT NULL DEFAULT 0);",
        "CREATE INDEX IF NOT EXISTS idx_rs_start ON reading_sessions(started_at);",
        "CREATE INDEX IF NOT EXISTS idx_rs_book ON reading_sessions(book_hash);"}},
      {9,
       {"CREATE TABLE IF NOT EXISTS series(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
        "dir_path TEXT NOT NULL UNIQUE, unit_count INTEGER NOT NULL DEFAULT 0, last_unit_path TEXT, "
        "last_unit_index INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);"}},
      {10, {"ALTER TABLE books ADD COLUMN author TEXT;"}},
      {11,
       {"CREATE TABLE IF NOT EXISTS ocr_results(archive_hash TEXT NOT NULL, page TEXT NOT NULL, "
        "text TEXT NOT NULL, PRIMARY KEY(archive_hash, page));"}},
      {12,
       {"CREATE TABLE IF NOT EXISTS book_chapters(book_hash TEXT NOT NULL, ord INTEGER NOT NULL, "
        "offset INTEGER NOT NULL, title TEXT NOT NULL, PRIMARY KEY(book_hash, ord));"}},
      {13, {"ALTER TABLE progress ADD COLUMN page_name TEXT;"}},
      {14,
       {"CREATE TABLE series_new(id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL UNIQUE, "
        "title TEXT NOT NULL, dir_path TEXT, unit_count INTEGER NOT NULL DEFAULT 0, last_unit_path TEXT, "
        "last_unit_index INTEGER NOT NULL DEFAULT 0, last_unit_name TEXT, last_unit_hash TEXT, "
        "deleted INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL, created_at TEXT NOT NULL);",
        "INSERT INTO series_new(id,uuid,title,dir_path,unit_count,last_unit_path,last_unit_index,"
        "last_unit_name,last_unit_hash,deleted,updated_at,created_at) "
        "SELECT id, lower(hex(randomblob(16))), title, dir_path, unit_count, last_unit_path, "
        "last_unit_index, "
        "NULL, NULL, 0, created_at, created_at FROM series;",
        "DROP TABLE series;", "ALTER TABLE series_new RENAME TO series;",
        "INSERT OR IGNORE INTO dirty(key) SELECT 'series:' || uuid FROM series WHERE deleted=0;"}},
      {15,
       {"ALTER TABLE reading_sessions ADD COLUMN device TEXT;",
        "INSERT OR IGNORE INTO dirty(key) SELECT 'session:' || id FROM reading_sessions;"}},
      {16,
       {"CREATE TABLE IF NOT EXISTS translations(book_hash TEXT NOT NULL, line_index INTEGER NOT NULL, "
        "lang TEXT NOT NULL, src_hash TEXT NOT NULL, text TEXT NOT NULL, "
        "PRIMARY KEY(book_hash, line_index, lang));"}},
      {17, {"ALTER TABLE books ADD COLUMN reading_dir TEXT;"}},
      {18, {"ALTER TABLE bookmarks ADD COLUMN page_index INTEGER;"}},
  };
  return s;
}

// What the steps above leave, as a new file gets it at once: replaying them
// (ten column additions and a table rebuild, each re-reading the whole
// schema) was most of a first start's store work. Keep it in step with them.
const std::vector<const char *> &current() {
  // Columns that a step added stand last in their table, in step order: progress ends with
  // scroll_ratio (step 2), page_index (5) and page_name (13). The steps' UPDATE and INSERT
  // statements have no counterpart, as a new file has no rows to convert. Plain CREATE without IF
  // NOT EXISTS is enough because migrate uses this list only after isEmpty; an index must still
  // follow its table.
  static const std::vector<const char *> s = {
      "CREATE TABLE books(hash TEXT PRIMARY KEY, title TEXT NOT NULL, local_path TEXT NOT NULL DEFAULT '', "
      "encoding TEXT NOT NULL DEFAULT 'utf-8', char_count INTEGER NOT NULL DEFAULT 0, storage_path TEXT, "
      "updated_at TEXT NOT NULL, created_at TEXT, book_type TEXT NOT NULL DEFAULT 'text', "
      "favorite INTEGER NOT NULL DEFAULT 0, author TEXT, reading_dir TEXT);",
      "CREATE TABLE progress(book_hash TEXT PRIMARY KEY, char_offset INTEGER NOT NULL DEFAULT 0, "
      "device_name TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL, scroll_ratio REAL, page_index "
      "INTEGER, "
      "page_name TEXT);",
      "CREATE TABLE bookmarks(id TEXT PRIMARY KEY, book_hash TEXT NOT NULL, "
      "char_offset INTEGER NOT NULL DEFAULT 0, preview TEXT NOT NULL DEFAULT '', memo TEXT, "
      "deleted INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
      "page_index INTEGER);",
      "CREATE INDEX idx_bookmarks_book ON bookmarks(book_hash);",
      "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);",
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);",
      "CREATE TABLE dirty(key TEXT PRIMARY KEY);",
      "CREATE TABLE library_roots(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
      "added_at TEXT NOT NULL, last_scanned_at TEXT);",
      "CREATE TABLE scan_entries(root_id INTEGER NOT NULL, rel_path TEXT NOT NULL, "
      "parent_rel TEXT NOT NULL, name TEXT NOT NULL, is_dir INTEGER NOT NULL DEFAULT 0, "
      "kind TEXT NOT NULL DEFAULT 'other', size INTEGER NOT NULL DEFAULT 0, "
      "mtime_ms INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(root_id, rel_path));",
      "CREATE INDEX idx_scan_parent ON scan_entries(root_id, parent_rel);",
      "CREATE INDEX idx_scan_name ON scan_entries(name);",
      "CREATE TABLE file_book_map(root_id INTEGER NOT NULL, rel_path TEXT NOT NULL, "
      "size INTEGER NOT NULL DEFAULT 0, mtime_ms INTEGER NOT NULL DEFAULT 0, book_hash TEXT NOT NULL, "
      "PRIMARY KEY(root_id, rel_path));",
      "CREATE INDEX idx_map_hash ON file_book_map(book_hash);",
      "CREATE TABLE page_cache(book_hash TEXT PRIMARY KEY, page INTEGER NOT NULL, total INTEGER NOT NULL);",
      "CREATE TABLE highlights(id TEXT PRIMARY KEY, book_hash TEXT NOT NULL, "
      "start_off INTEGER NOT NULL DEFAULT 0, end_off INTEGER NOT NULL DEFAULT 0, "
      "color INTEGER NOT NULL DEFAULT 0, preview TEXT NOT NULL DEFAULT '', memo TEXT, "
      "deleted INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);",
      "CREATE INDEX idx_hl_book ON highlights(book_hash);",
      "CREATE TABLE reading_sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, book_hash TEXT NOT NULL, "
      "started_at TEXT NOT NULL, ended_at TEXT NOT NULL, seconds INTEGER NOT NULL DEFAULT 0, "
      "chars INTEGER NOT NULL DEFAULT 0, device TEXT);",
      "CREATE INDEX idx_rs_start ON reading_sessions(started_at);",
      "CREATE INDEX idx_rs_book ON reading_sessions(book_hash);",
      "CREATE TABLE series(id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL UNIQUE, "
      "title TEXT NOT NULL, dir_path TEXT, unit_count INTEGER NOT NULL DEFAULT 0, last_unit_path TEXT, "
      "last_unit_index INTEGER NOT NULL DEFAULT 0, last_unit_name TEXT, last_unit_hash TEXT, "
      "deleted INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL, created_at TEXT NOT NULL);",
      "CREATE TABLE ocr_results(archive_hash TEXT NOT NULL, page TEXT NOT NULL, text TEXT NOT NULL, "
      "PRIMARY KEY(archive_hash, page));",
      "CREATE TABLE book_chapters(book_hash TEXT NOT NULL, ord INTEGER NOT NULL, offset INTEGER NOT NULL, "
      "title TEXT NOT NULL, PRIMARY KEY(book_hash, ord));",
      "CREATE TABLE translations(book_hash TEXT NOT NULL, line_index INTEGER NOT NULL, lang TEXT NOT NULL, "
      "src_hash TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY(book_hash, line_index, lang));",
  };
  return s;
}

} // namespace

// sqlite_master has a row for each table, index, view and trigger, so one row found settles the
// question. The user version is not listed there and does not count. A read that fails throws
// SqlError from prepare or next instead of giving an answer.
bool isEmpty(SqliteDb &db) {
  SqlStatement st = db.prepare("SELECT 1 FROM sqlite_master LIMIT 1");
  return !st.next();
}

namespace {

// Tells failures of the disk or its permissions from failures of the schema work. Cause::readOnly
// also covers a file that cannot be opened or accessed. A busy database is not included, so
// migrate wraps it in a SchemaError; damage is not either, which is why callers test damagedFile()
// as well.
bool refusedByTheDisk(const SqlError &e) {
  const SqlError::Cause cause = e.cause();
  return cause == SqlError::Cause::diskFull || cause == SqlError::Cause::diskIo ||
         cause == SqlError::Cause::readOnly;
}

} // namespace

// For example, a file at version 16 runs steps 17 and 18 and is then stamped 18, while an empty
// file at 0 runs no step at all.
void migrate(SqliteDb &db) {
  // SQLite reports 0 for a file whose version was never set.
  const int from = db.userVersion();
  // A newer file, say version 19, also returns here, unchanged and without an error; a caller that
  // must refuse it has to compare the versions itself.
  if (from >= kSchemaVersion)
    return;
  // Version 0 alone does not prove a new file, since one with tables but no stamped version
  // reports 0 too. Such a file goes on to the steps, where the plain CREATE statements of
  // current() would fail on its tables.
  if (from == 0 && isEmpty(db)) {
    try {
      // Declared inside the try so that its destructor rolls back before a handler runs; the
      // messages below can then say that the work was undone.
      SqlTransaction tx(db);
      for (const char *sql : current())
        db.exec(sql);
      // The user version lives in the database header and takes part in the transaction, so no
      // file can be left with tables but version 0, or the reverse.
      db.setUserVersion(kSchemaVersion);
      // Without this call the destructor would roll everything back on the way out.
      tx.commit();
      return;
    } catch (const SqlError &e) {
      // Rethrown as it is, so that the caller still has the SQLite code, the cause and the file
      // path.
      if (e.damagedFile() || refusedByTheDisk(e))
        throw;
      throw SchemaError(QStringLiteral("Creating the database schema (version %1) failed and was undone: %2")
                            .arg(kSchemaVersion)
                            .arg(errorText(e)));
    } catch (const std::exception &e) {
      // Reached by failures that are not SqlError, such as running out of memory; they get the
      // same wording.
      throw SchemaError(QStringLiteral("Creating the database schema (version %1) failed and was undone: %2")
                            .arg(kSchemaVersion)
                            .arg(errorText(e)));
    }
  }
  // The step now running, for the error text; 0 means none. Within the rest of the function this
  // name hides the function current().
  int current = 0;
  try {
    // One transaction spans all the steps: when step 14 fails on a file at version 12, the file
    // returns to 12 and not to 13.
    SqlTransaction tx(db);
    for (const Step &step : steps()) {
      // Steps up to and including the file's own version have already been applied.
      if (from >= step.version)
        continue;
      // Set before the first statement, so that a failure in any statement of the step names it.
      current = step.version;
      for (const char *sql : step.sql)
        db.exec(sql);
    }
    // The steps are done; a failure while stamping or committing must not be blamed on the last
    // one.
    current = 0;
    // Stamps kSchemaVersion, not the version of the last step run. The two must therefore agree:
    // raising the constant without adding a step would mark files as upgraded though nothing had
    // changed.
    db.setUserVersion(kSchemaVersion);
    tx.commit();
  } catch (const SqlError &e) {
    // A damaged file is told apart from a failed step: it is kept aside;
    // so is a disk that refused the writes, which says why itself.
    if (e.damagedFile() || refusedByTheDisk(e))
      throw;
    // With current at 14 this gives " at step 14"; with 0 it stays empty and the sentence reads on
    // without it.
    const QString where = current ? QStringLiteral(" at step %1").arg(current) : QString();
    throw SchemaError(QStringLiteral("The database upgrade from version %1 to %2 failed%3 and was undone: %4")
                          .arg(from)
                          .arg(kSchemaVersion)
                          .arg(where, errorText(e)));
  } catch (const std::exception &e) {
    const QString where = current ? QStringLiteral(" at step %1").arg(current) : QString();
    throw SchemaError(QStringLiteral("The database upgrade from version %1 to %2 failed%3 and was undone: %4")
                          .arg(from)
                          .arg(kSchemaVersion)
                          .arg(where, errorText(e)));
  }
}

} // namespace parvel::schema
