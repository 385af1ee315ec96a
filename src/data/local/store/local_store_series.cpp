// LocalStore: series, library roots, the scan index and file mappings.
#include "data/local/store/local_store.h"

#include "core/util/natural_order.h"
#include "core/util/path_policy.h"
#include "data/local/store/local_store_rows.h"
#include "data/local/store/sqlite_db.h"

#include <QUuid>

#include <algorithm>

namespace parvel {

// Stored folder paths are matched with "=" in SQL, which is exact.
static_assert(path_policy::kPathsCaseSensitive);

namespace {

// Applied by SQL in searchEntries, so it bounds the rows read into memory before they are sorted.
constexpr qint64 kSearchLimit = 300;

// Names a series in the dirty list by its uuid, the same value upsertSeriesFromRemote matches on.
// The row id would not do, as it is numbered by this database alone.
QString seriesKey(const QString &uuid) {
  return QStringLiteral("series:") + uuid;
}

// Columns are read by name, so the row must come from a query that selects them all. An updated_at
// that is missing or does not parse throws FormatError, which also ends a listing such as
// allSeries.
SeriesInfo seriesFromRow(const SqlStatement &st) {
  SeriesInfo s;
  s.id = st.integer("id");
  s.uuid = st.text("uuid");
  s.title = st.text("title");
  s.dirPath = st.optText("dir_path");
  s.unitCount = st.integer("unit_count");
  s.lastUnitPath = st.optText("last_unit_path");
  s.lastUnitIndex = st.integer("last_unit_index");
  s.lastUnitName = st.optText("last_unit_name");
  s.lastUnitHash = st.optText("last_unit_hash");
  s.deleted = store_rows::flag(st, "deleted");
  s.updatedAt = store_rows::time(st, "updated_at");
  return s;
}

// Needs a full scan_entries row. The root is not part of a ScanEntry, so searchEntries reads
// root_id from the row separately.
ScanEntry entryFromRow(const SqlStatement &st) {
  ScanEntry e;
  e.relPath = st.text("rel_path");
  e.parentRel = st.text("parent_rel");
  e.name = st.text("name");
  e.isDir = store_rows::flag(st, "is_dir");
  e.kind = entryKindFromName(st.text("kind"));
  e.size = st.integer("size");
  e.mtimeMs = st.integer("mtime_ms");
  return e;
}

// LIKE with ESCAPE '\': the query's own "\", "%" and "_" match only themselves.
QString likeEscaped(const QString &query) {
  // The backslash has to be doubled first. Done last, it would also double the ones just added:
  // "50%" would become "50\\%", where the "%" is a wildcard again. In this order "50%" becomes
  // "50\%".
  QString out = query;
  out.replace(u'\\', QStringLiteral("\\\\"));
  out.replace(u'%', QStringLiteral("\\%"));
  out.replace(u'_', QStringLiteral("\\_"));
  return out;
}

} // namespace

// ---- series ----

QList<SeriesInfo> LocalStore::allSeries() {
  // Series marked deleted stay in the table and are left out here. The title order also decides
  // which series seriesContainingPath finds first.
  QList<SeriesInfo> out;
  SqlStatement st = db().prepare("SELECT * FROM series WHERE deleted=0 ORDER BY title");
  while (st.next())
    out.append(seriesFromRow(st));
  return out;
}

// Unlike allSeries this also returns a series marked deleted, so a caller must look at its deleted
// flag.
std::optional<SeriesInfo> LocalStore::seriesByUuid(const QString &uuid) {
  SqlStatement st = db().prepare("SELECT * FROM series WHERE uuid=?");
  st.bindAll({uuid});
  if (!st.next())
    return std::nullopt;
  return seriesFromRow(st);
}

// Ends in one of three ways: the id of the series that already has this folder, the id of a
// folderless series with the same title that now takes the folder, or the id of a new row. Only
// the last two write anything.
qint64 LocalStore::addSeries(const QString &title, const QString &folder) {
  const QString now = timeText(Instant::now());
  {
    // A folder already in use wins over the title: the stored title stays as it is, and nothing is
    // marked dirty.
    SqlStatement st = db().prepare("SELECT id FROM series WHERE deleted=0 AND dir_path=?");
    st.bindAll({folder});
    if (st.next())
      return st.integer(0);
  }
  SqlTransaction tx(db());
  std::optional<qint64> adopted;
  QString uuid;
  {
    // Only a series without a folder can be taken over. One with the same title and another folder
    // stays untouched, and a new row is made beside it.
    SqlStatement st = db().prepare("SELECT id, uuid FROM series WHERE deleted=0 AND "
                                   "(dir_path IS NULL OR dir_path='') AND title=?");
    st.bindAll({title});
    if (st.next()) {
      adopted = st.integer(0);
      uuid = st.text(1);
    }
  }
  qint64 id = 0;
  if (adopted) {
    // A series that came from another device without a folder.
    db().execute("UPDATE series SET dir_path=?, updated_at=? WHERE id=?", {folder, now, *adopted});
    id = *adopted;
  } else {
    // The uuid is made here and not by the database, so the same value serves the insert, the
    // read-back and the dirty key.
    uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    db().execute("INSERT INTO series(uuid,title,dir_path,updated_at,created_at) VALUES(?,?,?,?,?)",
                 {uuid, title, folder, now, now});
    SqlStatement st = db().prepare("SELECT id FROM series WHERE uuid=?");
    st.bindAll({uuid});
    if (!st.next())
      throw AppError(QStringLiteral("The new series could not be read back"));
    id = st.integer(0);
  }
  // Both branches have set uuid by now. The mark is made before the commit so that the change and
  // its mark are stored together.
  setDirty(seriesKey(uuid));
  tx.commit();
  return id;
}

// Values not given stay as stored: with only unitCount set to 12, unit_count and updated_at change
// and the last unit's columns do not. It follows that a column cannot be set back to NULL through
// this method.
void LocalStore::updateSeriesState(qint64 id, const SeriesStateUpdate &u) {
  SqlTransaction tx(db());
  QString uuid;
  {
    // The uuid is needed for the dirty key, and the lookup also shows whether the series exists.
    // An unknown id leaves without a write or a commit.
    SqlStatement st = db().prepare("SELECT uuid FROM series WHERE id=?");
    st.bindAll({id});
    if (!st.next())
      return;
    uuid = st.text(0);
  }
  // COALESCE keeps a column whose value was not given.
  db().execute("UPDATE series SET unit_count=COALESCE(?,unit_count), "
               "last_unit_path=COALESCE(?,last_unit_path), last_unit_index=COALESCE(?,last_unit_index), "
               "last_unit_name=COALESCE(?,last_unit_name), last_unit_hash=COALESCE(?,last_unit_hash), "
               "updated_at=? WHERE id=?",
               {u.unitCount, u.lastUnitPath, u.lastUnitIndex, u.lastUnitName, u.lastUnitHash,
                timeText(Instant::now()), id});
  setDirty(seriesKey(uuid));
  tx.commit();
}

// The row is only flagged, so its uuid can still be looked up and the removal has a record to be
// sent from. addSeries skips flagged rows, so adding the same folder later makes a new series with
// a new uuid.
void LocalStore::removeSeries(qint64 id) {
  SqlTransaction tx(db());
  SqlStatement st = db().prepare("SELECT uuid FROM series WHERE id=?");
  st.bindAll({id});
  if (!st.next())
    return;
  const QString uuid = st.text(0);
  // Lets go of the SELECT, which is still standing on its row, before the table is written. The
  // inner braces in updateSeriesState serve the same end.
  st = SqlStatement();
  db().execute("UPDATE series SET deleted=1, updated_at=? WHERE id=?", {timeText(Instant::now()), id});
  setDirty(seriesKey(uuid));
  tx.commit();
}

// Replaces whatever folder was set before. The title and the reading state stay, and an unknown id
// changes nothing.
void LocalStore::linkSeriesFolder(qint64 id, const QString &folder) {
  SqlTransaction tx(db());
  SqlStatement st = db().prepare("SELECT uuid FROM series WHERE id=?");
  st.bindAll({id});
  if (!st.next())
    return;
  const QString uuid = st.text(0);
  st = SqlStatement();
  db().execute("UPDATE series SET dir_path=?, updated_at=? WHERE id=?",
               {folder, timeText(Instant::now()), id});
  setDirty(seriesKey(uuid));
  tx.commit();
}

std::optional<SeriesInfo> LocalStore::seriesContainingPath(const QString &path) {
  // The loop variable is a plain reference so that the match can be moved out of the temporary
  // list. linked() has to be tested first, because dirPath is dereferenced right after it.
  for (SeriesInfo &s : allSeries()) {
    if (s.linked() && path_policy::isDirectlyInside(*s.dirPath, path))
      return std::move(s);
  }
  return std::nullopt;
}

// The record given overwrites the row without a look at the stored updated_at, so which side is
// newer must be settled before the call. Nothing is marked dirty: the change came from outside,
// and a mark would queue it to be sent again.
void LocalStore::upsertSeriesFromRemote(const SeriesRecord &r) {
  const QString updated = timeText(r.updatedAt);
  SqlTransaction tx(db());
  bool known = false;
  {
    // Deleted rows count as known too, so a record can remove a series or bring it back without
    // making a second row for its uuid.
    SqlStatement st = db().prepare("SELECT id FROM series WHERE uuid=?");
    st.bindAll({r.uuid});
    known = st.next();
  }
  if (known) {
    // The folder and the last unit path are this machine's own.
    db().execute(
        "UPDATE series SET title=?, unit_count=?, last_unit_index=?, last_unit_name=?, "
        "last_unit_hash=?, deleted=?, updated_at=? WHERE uuid=?",
        {r.title, r.unitCount, r.lastUnitIndex, r.lastUnitName, r.lastUnitHash, r.deleted, updated, r.uuid});
  } else {
    // dir_path is left out and so stays NULL, which is what lets addSeries take this row over
    // later by its title. The record's own time stands in for created_at.
    db().execute("INSERT INTO series(uuid,title,unit_count,last_unit_index,last_unit_name,last_unit_hash,"
                 "deleted,updated_at,created_at) VALUES(?,?,?,?,?,?,?,?,?)",
                 {r.uuid, r.title, r.unitCount, r.lastUnitIndex, r.lastUnitName, r.lastUnitHash, r.deleted,
                  updated, updated});
  }
  tx.commit();
}

// ---- library roots ----

QList<LibraryRoot> LocalStore::libraryRoots() {
  QList<LibraryRoot> out;
  SqlStatement st = db().prepare("SELECT * FROM library_roots ORDER BY id");
  // last_scanned_at stays empty until writeScan has stored a first scan of the root.
  while (st.next())
    out.append(LibraryRoot{st.integer("id"), st.text("path"), store_rows::optTime(st, "last_scanned_at")});
  return out;
}

qint64 LocalStore::addLibraryRoot(const QString &path) {
  db().execute("INSERT OR IGNORE INTO library_roots(path,added_at) VALUES(?,?)",
               {path, timeText(Instant::now())});
  // The id is looked up by path because an ignored insert adds no row, and the last insert id
  // would then belong to some earlier insert.
  SqlStatement st = db().prepare("SELECT id FROM library_roots WHERE path=?");
  st.bindAll({path});
  if (!st.next())
    throw AppError(QStringLiteral("The library folder could not be read back"));
  return st.integer(0);
}

// The scan index and the file mappings go in the same transaction as the root, so no rows are left
// pointing at a root that is gone. Books and progress are not touched.
void LocalStore::removeLibraryRoot(qint64 id) {
  SqlTransaction tx(db());
  db().execute("DELETE FROM scan_entries WHERE root_id=?", {id});
  db().execute("DELETE FROM file_book_map WHERE root_id=?", {id});
  db().execute("DELETE FROM library_roots WHERE id=?", {id});
  tx.commit();
}

// Scan entries and file mappings hold paths relative to the root and refer to it by id, so they
// stay valid when the folder has only moved.
void LocalStore::updateLibraryRootPath(qint64 id, const QString &path) {
  db().execute("UPDATE library_roots SET path=? WHERE id=?", {path, id});
}

// ---- scan index ----

bool LocalStore::writeScan(SqliteDb &db, qint64 rootId, const QList<ScanEntry> &entries) {
  {
    // Without this check a late scan would fill the index for a root that removeLibraryRoot has
    // already cleared.
    SqlStatement st = db.prepare("SELECT 1 FROM library_roots WHERE id=?");
    st.bindAll({rootId});
    if (!st.next())
      return false; // removed while its scan ran
  }
  // The new list replaces the old index as a whole, so files that have gone from the disk drop
  // out. No transaction is opened here; the caller must hold one, or a failure halfway would leave
  // a partly filled index.
  db.execute("DELETE FROM scan_entries WHERE root_id=?", {rootId});
  {
    SqlStatement insert =
        db.prepare("INSERT INTO scan_entries(root_id,rel_path,parent_rel,name,is_dir,kind,size,mtime_ms) "
                   "VALUES(?,?,?,?,?,?,?,?)");
    for (const ScanEntry &e : entries) {
      insert.bindAll(
          {rootId, e.relPath, e.parentRel, e.name, e.isDir, entryKindName(e.kind), e.size, e.mtimeMs});
      insert.run();
    }
  }
  db.execute("UPDATE library_roots SET last_scanned_at=? WHERE id=?", {timeText(Instant::now()), rootId});
  return true;
}

// A false result leaves without a commit, as there is nothing to store for a removed root.
void LocalStore::applyScan(qint64 rootId, const QList<ScanEntry> &entries) {
  SqlTransaction tx(db());
  if (writeScan(db(), rootId, entries))
    tx.commit();
}

QList<ScanEntry> LocalStore::children(qint64 rootId, const QString &parentRel) {
  QList<ScanEntry> out;
  SqlStatement st = db().prepare("SELECT * FROM scan_entries WHERE root_id=? AND parent_rel=?");
  st.bindAll({rootId, parentRel});
  while (st.next())
    out.append(entryFromRow(st));
  // Sorted here and not in SQL, because SQLite does not know the natural order. Folders come
  // before files, and each group is ordered by name.
  std::sort(out.begin(), out.end(), [](const ScanEntry &a, const ScanEntry &b) {
    if (a.isDir != b.isDir)
      return a.isDir;
    return naturalCompare(a.name, b.name) < 0;
  });
  return out;
}

// An empty query turns into the pattern "%%", which matches every file name, up to the limit.
// Folders are never returned.
QList<ScanHit> LocalStore::searchEntries(const QString &query) {
  QList<ScanHit> out;
  SqlStatement st =
      db().prepare("SELECT * FROM scan_entries WHERE is_dir=0 AND name LIKE ? ESCAPE '\\' LIMIT ?");
  st.bindAll({QStringLiteral("%") + likeEscaped(query) + QStringLiteral("%"), kSearchLimit});
  while (st.next())
    out.append(ScanHit{entryFromRow(st), st.integer("root_id")});
  // Equal names are common across folders, so ties are settled by the parent folder.
  std::sort(out.begin(), out.end(), [](const ScanHit &a, const ScanHit &b) {
    if (const int c = naturalCompare(a.entry.name, b.entry.name); c != 0)
      return c < 0;
    return naturalCompare(a.entry.parentRel, b.entry.parentRel) < 0;
  });
  return out;
}

// Only files with a stored mapping get an entry. The progress and book rows may be missing: the
// badge is then still made, with its percentage not set here.
QHash<QString, FileBadge> LocalStore::badgesFor(qint64 rootId, const QString &parentRel) {
  QHash<QString, FileBadge> out;
  SqlStatement st = db().prepare(
      "SELECT e.rel_path rel, e.size es, e.mtime_ms emt, m.size ms, m.mtime_ms mmt, m.book_hash hash, "
      "p.char_offset char_offset, p.scroll_ratio scroll_ratio, b.char_count char_count "
      "FROM scan_entries e JOIN file_book_map m ON m.root_id=e.root_id AND m.rel_path=e.rel_path "
      "LEFT JOIN progress p ON p.book_hash=m.book_hash LEFT JOIN books b ON b.hash=m.book_hash "
      "WHERE e.root_id=? AND e.parent_rel=? AND e.is_dir=0");
  st.bindAll({rootId, parentRel});
  while (st.next()) {
    FileBadge badge;
    const std::optional<double> ratio = st.optReal("scroll_ratio");
    const std::optional<qint64> count = st.optInteger("char_count");
    const std::optional<qint64> offset = st.optInteger("char_offset");
    // A scroll ratio of exactly 1.0 means 100 whatever the offset says. Otherwise the offset
    // counts: 250 of 1000 characters gives 25, and 1200 of 1000 is held at 100. A count below 1 is
    // passed over, which also avoids a division by zero.
    if (ratio && *ratio == 1.0)
      badge.pct = 100.0;
    else if (count && *count >= 1 && offset)
      badge.pct = std::clamp(double(*offset) / double(*count), 0.0, 1.0) * 100.0;
    // The mapping holds the size and time the file had when it was mapped to its book; a
    // difference in either from the last scan marks it as changed.
    badge.changed = !(st.integer("es") == st.integer("ms") && st.integer("emt") == st.integer("mmt"));
    out.insert(st.text("rel"), badge);
  }
  return out;
}

void LocalStore::putFileMapping(const FileMapping &m) {
  // A negative root id stands for a file outside the library roots, which has no relative path to
  // be mapped by.
  if (m.rootId < 0)
    return;
  db().execute("INSERT OR REPLACE INTO file_book_map(root_id,rel_path,size,mtime_ms,book_hash) "
               "VALUES(?,?,?,?,?)",
               {m.rootId, m.relPath, m.size, m.mtimeMs, m.bookHash});
}

} // namespace parvel
