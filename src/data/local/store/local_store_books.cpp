// LocalStore: books and reading progress.
#include "data/local/store/local_store.h"

#include "core/util/errors.h"
#include "core/util/path_policy.h"
#include "data/local/store/local_store_rows.h"
#include "data/local/store/sqlite_db.h"
#include "data/local/thumbs/thumbnail_cache_paths.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace parvel {

namespace {

// Stores books and their reading progress, and answers the library's questions about order,
// last-read book, location and percentage read. Rows become models through the helpers here.
// Functions that take a SqliteDb run on the connection they are given, so a worker can use the
// same SQL as the members that pass db(). putBook and putProgress commit a row together with its
// change key. Finding the latest progress compares the stored time text, which works because
// timeText writes text that sorts as time does.
Book bookFromRow(const SqlStatement &st) {
  Book b;
  b.hash = st.text("hash");
  b.title = st.text("title");
  b.localPath = st.text("local_path");
  b.encoding = st.text("encoding");
  b.charCount = st.integer("char_count");
  b.storagePath = st.optText("storage_path");
  b.updatedAt = store_rows::time(st, "updated_at");
  b.createdAt = store_rows::optTime(st, "created_at");
  b.type = bookKindFromStored(st.optText("book_type").value_or(QString()));
  b.favorite = store_rows::flag(st, "favorite");
  b.author = st.optText("author");
  b.readingDir = st.optText("reading_dir");
  return b;
}

ReadingProgress progressFromRow(const SqlStatement &st) {
  ReadingProgress p;
  p.bookHash = st.text("book_hash");
  p.charOffset = st.integer("char_offset");
  p.pageIndex = st.optInteger("page_index");
  p.scrollRatio = st.optReal("scroll_ratio");
  p.pageName = st.optText("page_name");
  p.deviceName = st.text("device_name");
  p.updatedAt = store_rows::time(st, "updated_at");
  return p;
}

// Storing and removing must build the same key text; otherwise the key of a removed book would
// stay pending.
QString bookKey(const QString &hash) {
  return QStringLiteral("book:") + hash;
}
QString progressKey(const QString &hash) {
  return QStringLiteral("progress:") + hash;
}

} // namespace

void LocalStore::putBook(const Book &b, MarkDirty mark) {
  // Counts only for a new row: created_at is missing from the update list below, so a stored book
  // keeps its own time and this value is dropped.
  const Instant created = b.createdAt.value_or(Instant::now());
  SqlTransaction tx(db());
  // An upsert and not a REPLACE, which would delete the old row and lose the columns not meant to
  // change, favorite and created_at. It also keeps the rowid, by which firstBookAtPath and
  // booksWithProgressIn order. COALESCE keeps the stored direction when the new one is null, so a
  // direction cannot be cleared this way. An empty local path, however, does overwrite a stored
  // one.
  db().execute(
      "INSERT INTO books(hash,title,local_path,encoding,char_count,storage_path,updated_at,created_at,"
      "book_type,favorite,author,reading_dir) VALUES(?,?,?,?,?,?,?,?,?,?,?,?) "
      "ON CONFLICT(hash) DO UPDATE SET title=excluded.title, local_path=excluded.local_path, "
      "encoding=excluded.encoding, char_count=excluded.char_count, storage_path=excluded.storage_path, "
      "updated_at=excluded.updated_at, book_type=excluded.book_type, author=excluded.author, "
      "reading_dir=COALESCE(excluded.reading_dir, books.reading_dir)",
      {b.hash, b.title, b.localPath, b.encoding, b.charCount, b.storagePath, timeText(b.updatedAt),
       timeText(created), storedKindText(b.type), b.favorite, b.author, b.readingDir});
  if (mark == MarkDirty::Yes)
    setDirty(bookKey(b.hash));
  tx.commit();
}

std::optional<Book> LocalStore::book(const QString &hash) {
  SqlStatement st = db().prepare("SELECT * FROM books WHERE hash=?");
  st.bindAll({hash});
  if (!st.next())
    return std::nullopt;
  return bookFromRow(st);
}

QList<Book> LocalStore::allBooks() {
  QList<Book> out;
  SqlStatement st = db().prepare("SELECT * FROM books");
  while (st.next())
    out.append(bookFromRow(st));
  return out;
}

namespace {

// "?,?,…" for n bound values.
QByteArray placeholders(qsizetype n) {
  // A count of 3 gives "?,?,?" and 0 gives an empty text; both callers return early on an empty
  // list.
  QByteArray out;
  for (qsizetype i = 0; i < n; ++i)
    out += i ? ",?" : "?";
  return out;
}

} // namespace

QList<std::pair<Book, std::optional<Instant>>> LocalStore::allBooksWithLastRead() {
  return allBooksWithLastReadIn(db());
}

QList<std::pair<Book, std::optional<Instant>>> LocalStore::allBooksWithLastReadIn(SqliteDb &db) {
  QList<std::pair<Book, std::optional<Instant>>> out;
  // The left join keeps books that were never opened. The alias is needed because both tables have
  // an updated_at column.
  SqlStatement st = db.prepare("SELECT b.*, p.updated_at AS last_read FROM books b "
                               "LEFT JOIN progress p ON p.book_hash=b.hash");
  while (st.next())
    out.append({bookFromRow(st), store_rows::optTime(st, "last_read")});
  return out;
}

LocalStore::LibraryKeys LocalStore::librarySortKeysIn(SqliteDb &db, bool withTitles) {
  LibraryKeys out;
  // Times stay as text until a book claims them, so progress whose book is gone is never parsed,
  // just as the join would skip it.
  QHash<QString, QString> lastRead; // book hash → progress time as stored
  {
    SqlStatement st = db.prepare("SELECT book_hash, updated_at FROM progress");
    while (st.next())
      lastRead.insert(st.text(0), st.text(1));
  }
  // The same rows in the same order as allBooksWithLastRead, fewer columns.
  SqlStatement st = db.prepare(withTitles ? "SELECT hash, favorite, updated_at, created_at, title FROM books"
                                          : "SELECT hash, favorite, updated_at, created_at FROM books");
  // Points into lastRead, which is not changed after this line, so the pointer stays valid through
  // the loop.
  const QString *latest = nullptr; // as lastReadBook orders: by the stored text
  while (st.next()) {
    Book b;
    b.hash = st.text(0);
    b.favorite = st.integer(1) != 0;
    b.updatedAt = store_rows::time(st, "updated_at");
    b.createdAt = store_rows::optTime(st, "created_at");
    if (withTitles)
      b.title = st.text(4);
    std::optional<Instant> read;
    // No entry means the book has no progress and read stays none. An entry that does not parse
    // fails the whole call instead of passing the book off as unread.
    if (const auto it = lastRead.constFind(b.hash); it != lastRead.constEnd()) {
      read = Instant::parseIso(*it);
      if (!read)
        throw FormatError(QStringLiteral("Stored time \"%1\" in last_read is not ISO-8601").arg(*it));
      // Strictly greater, so of two books with the same stored time the one scanned first is kept.
      if (!latest || *it > *latest) {
        latest = &*it;
        out.lastReadHash = b.hash;
      }
    }
    // The book is moved only here, after its hash has served for the lookup and for lastReadHash.
    out.books.append({std::move(b), read});
  }
  return out;
}

QList<Book> LocalStore::booksIn(SqliteDb &db, const QStringList &hashes) {
  QList<Book> out;
  if (hashes.isEmpty())
    return out;
  // Only question marks enter the SQL text; the hashes are bound. Each takes one variable, so
  // SQLite's limit on bound variables also limits the list. Unknown hashes are simply missing from
  // the result, and a repeated one gives its book once.
  const QByteArray sql = "SELECT * FROM books WHERE hash IN (" + placeholders(hashes.size()) + ")";
  SqlStatement st = db.prepare(std::string_view(sql.constData(), size_t(sql.size())));
  int i = 1;
  for (const QString &h : hashes)
    st.bind(i++, h);
  while (st.next())
    out.append(bookFromRow(st));
  return out;
}

std::optional<Book> LocalStore::lastReadBookIn(SqliteDb &db) {
  // The inner join passes over progress without a book, which removeBookLocal leaves behind, so
  // the latest book still stored is found.
  SqlStatement st = db.prepare(
      "SELECT b.* FROM books b JOIN progress p ON p.book_hash=b.hash ORDER BY p.updated_at DESC LIMIT 1");
  if (!st.next())
    return std::nullopt;
  return bookFromRow(st);
}

qint64 LocalStore::changeStamp() {
  // SQLite counts the rows changed through this one connection since it was opened. Rows written
  // by a worker on its own connection do not move the number.
  return qint64(sqlite3_total_changes64(db().handle()));
}

std::optional<Book> LocalStore::firstBookAtPath(const QString &path, const QList<BookKind> &kinds) {
  static_assert(path_policy::kPathsCaseSensitive, "paths are matched with '='");
  // An empty path stands for a book without a local file and would match every such book.
  if (kinds.isEmpty() || path.isEmpty())
    return std::nullopt;
  const QByteArray sql = "SELECT * FROM books WHERE local_path=? AND book_type IN (" +
                         placeholders(kinds.size()) + ") ORDER BY rowid LIMIT 1";
  SqlStatement st = db().prepare(std::string_view(sql.constData(), size_t(sql.size())));
  st.bindAll({path});
  // Bound values count from 1 and the path holds the first place, so two kinds go to 2 and 3.
  int i = 2;
  for (BookKind k : kinds)
    st.bind(i++, storedKindText(k));
  if (!st.next())
    return std::nullopt;
  return bookFromRow(st);
}

QList<Book> LocalStore::booksWithProgressIn(const QString &folder, const QString &exceptHash) {
  static_assert(path_policy::kPathsCaseSensitive, "paths are matched with '='");
  // The local path is the prefix and one last segment without "/".
  const QString prefix = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
  QList<Book> out;
  // For the folder "/a/b" the prefix is "/a/b/": "/a/b/c.txt" leaves "c.txt" and matches, while
  // "/a/b/d/c.txt" leaves "d/c.txt" and is dropped for its slash. An empty prefix matches every
  // path at its start, so only paths without any slash remain. substr compares exactly, where LIKE
  // would ignore ASCII case and read "%" and "_" in a folder name as wildcards.
  SqlStatement st = db().prepare(
      "SELECT b.* FROM books b WHERE b.hash<>?1 AND b.local_path<>'' "
      "AND substr(b.local_path,1,length(?2))=?2 AND instr(substr(b.local_path,length(?2)+1),'/')=0 "
      "AND EXISTS(SELECT 1 FROM progress p WHERE p.book_hash=b.hash) ORDER BY b.rowid");
  st.bindAll({exceptHash, prefix});
  while (st.next()) {
    Book b = bookFromRow(st);
    if (!b.isImageBook())
      out.append(std::move(b));
  }
  return out;
}

std::optional<Book> LocalStore::lastReadBook() {
  return lastReadBookIn(db());
}

void LocalStore::setFavorite(const QString &hash, bool favorite) {
  // putBook leaves a stored favourite flag alone, so the flag of an existing book has to be
  // changed by its own statement. An unknown hash changes nothing.
  db().execute("UPDATE books SET favorite=? WHERE hash=?", {favorite, hash});
}

void LocalStore::setReadingDir(const QString &hash, const QString &dir) {
  const std::optional<Book> b = book(hash);
  // Storing an equal direction would only give the book a new update time and a needless push. A
  // book without a direction differs from any given one, even an empty one.
  if (!b || b->readingDir == dir)
    return;
  putBook(b->copyWith(Instant::now(), {.readingDir = dir}), MarkDirty::Yes);
}

void LocalStore::removeBookLocal(const QString &hash) {
  SqlTransaction tx(db());
  db().execute("DELETE FROM books WHERE hash=?", {hash});
  // Left in place, the key would stay pending for a book that has no row. The progress row and its
  // key are not touched.
  db().execute("DELETE FROM dirty WHERE key=?", {bookKey(hash)});
  tx.commit();
}

void LocalStore::removeBookDataLocal(const QString &hash) {
  awaitChapterWrites(hash); // its rows are deleted after they are written
  {
    SqlTransaction tx(db());
    db().execute("DELETE FROM books WHERE hash=?", {hash});
    db().execute("DELETE FROM progress WHERE book_hash=?", {hash});
    db().execute("DELETE FROM bookmarks WHERE book_hash=?", {hash});
    db().execute("DELETE FROM highlights WHERE book_hash=?", {hash});
    db().execute("DELETE FROM page_cache WHERE book_hash=?", {hash});
    db().execute("DELETE FROM book_chapters WHERE book_hash=?", {hash});
    // Without this, mappedPathForHash would go on finding a file for the removed book.
    db().execute("DELETE FROM file_book_map WHERE book_hash=?", {hash});
    db().execute("DELETE FROM dirty WHERE key IN (?,?)", {bookKey(hash), progressKey(hash)});
    tx.commit();
  }
  // Files cannot be rolled back, so they go only after the commit: if the transaction fails, the
  // book keeps its thumbnails.
  thumbs::deleteFor(supportPath(), hash);
}

double LocalStore::bookProgressPct(const Book &b) {
  const std::optional<ReadingProgress> p = progress(b.hash);
  if (!p)
    return 0;
  double pct = 0;
  if (b.isImageBook()) {
    if (b.charCount < 1 || !p->pageIndex)
      return 0;
    // For image books charCount is used as the number of pages and the page index starts at 0, so
    // index 4 of 20 pages gives 5 / 20 = 25 %.
    pct = double(*p->pageIndex + 1) / double(b.charCount) * 100.0;
  } else if (p->atEnd()) {
    // Tested before the length, so a finished book counts as 100 even when its charCount is 0.
    pct = 100;
  } else {
    if (b.charCount < 1)
      return 0;
    pct = double(p->charOffset) / double(b.charCount) * 100.0;
  }
  // An offset past the stored length, such as 1300 of 1200, would give more than 108 and is held
  // at 100.
  return std::clamp(pct, 0.0, 100.0);
}

std::optional<QString> LocalStore::mappedPathForHash(const QString &hash) {
  return mappedPathIn(db(), hash);
}

std::optional<QString> LocalStore::mappedPathIn(SqliteDb &db, const QString &hash) {
  // The join drops mappings whose root no longer exists. A hash may have several mappings, and
  // they are tried in whatever order the database returns them.
  SqlStatement st = db.prepare("SELECT lr.path root, m.rel_path rel FROM file_book_map m "
                               "JOIN library_roots lr ON lr.id=m.root_id WHERE m.book_hash=?");
  st.bindAll({hash});
  while (st.next()) {
    const QString root = st.text("root");
    // Adds the slash only where it is missing: "/" and "a.txt" give "/a.txt", "/lib" and "a.txt"
    // give "/lib/a.txt".
    const QString candidate = (root.endsWith(u'/') ? root : root + u'/') + st.text("rel");
    // Asks the disk for each candidate, so a mapping whose file was moved or deleted is passed
    // over and the next is tried.
    if (QFileInfo(candidate).isFile())
      return candidate;
  }
  return std::nullopt;
}

std::optional<ReadingProgress> LocalStore::progress(const QString &bookHash) {
  SqlStatement st = db().prepare("SELECT * FROM progress WHERE book_hash=?");
  st.bindAll({bookHash});
  if (!st.next())
    return std::nullopt;
  return progressFromRow(st);
}

void LocalStore::putProgress(const ReadingProgress &p, MarkDirty mark) {
  SqlTransaction tx(db());
  // Replaces the whole row without comparing times, so older progress overwrites newer if the
  // caller passes it. Fields that are none are stored as null and not kept from the previous row.
  db().execute("INSERT OR REPLACE INTO progress(book_hash,char_offset,page_index,scroll_ratio,page_name,"
               "device_name,updated_at) VALUES(?,?,?,?,?,?,?)",
               {p.bookHash, p.charOffset, p.pageIndex, p.scrollRatio, p.pageName, p.deviceName,
                timeText(p.updatedAt)});
  if (mark == MarkDirty::Yes)
    setDirty(progressKey(p.bookHash));
  tx.commit();
}

} // namespace parvel
