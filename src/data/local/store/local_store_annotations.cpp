// LocalStore: bookmarks, highlights, chapter lists and the page cache.
#include "data/local/store/local_store.h"

#include "data/local/store/local_store_rows.h"
#include "data/local/store/sqlite_db.h"

#include <algorithm>

namespace parvel {

namespace {

// Stores and reads what belongs to a book besides the book itself: its marks, its chapter list and
// its page cache. A put of a bookmark or highlight writes the row and its change key in one
// transaction, and a delete is such a put with the deleted flag set, so it is pushed as an edit
// is. Chapter lists may also be written by a worker. Those writes wait in chapterWrites_ in the
// order given, and bookChapters and putBookChapters call awaitChapterWrites before they touch the
// table.
Bookmark bookmarkFromRow(const SqlStatement &st) {
  Bookmark b;
  b.id = st.text("id");
  b.bookHash = st.text("book_hash");
  b.charOffset = st.integer("char_offset");
  b.pageIndex = st.optInteger("page_index");
  b.preview = st.text("preview");
  b.memo = st.optText("memo");
  b.deleted = store_rows::flag(st, "deleted");
  b.createdAt = store_rows::time(st, "created_at");
  b.updatedAt = store_rows::time(st, "updated_at");
  return b;
}

Highlight highlightFromRow(const SqlStatement &st) {
  Highlight h;
  h.id = st.text("id");
  h.bookHash = st.text("book_hash");
  h.startOff = st.integer("start_off");
  h.endOff = st.integer("end_off");
  // The column reads as a 64-bit integer while the model keeps an int, hence the cast.
  h.color = int(st.integer("color"));
  h.preview = st.text("preview");
  h.memo = st.optText("memo");
  h.deleted = store_rows::flag(st, "deleted");
  h.createdAt = store_rows::time(st, "created_at");
  h.updatedAt = store_rows::time(st, "updated_at");
  return h;
}

} // namespace

// ---- bookmarks ----

QList<Bookmark> LocalStore::bookmarks(const QString &bookHash) {
  QList<Bookmark> out;
  // Deleted bookmarks keep their rows, so the deleted=0 filter is what hides them here.
  // bookmarkById and allBookmarks leave it out and return them with the flag set.
  SqlStatement st =
      db().prepare("SELECT * FROM bookmarks WHERE book_hash=? AND deleted=0 ORDER BY char_offset");
  st.bindAll({bookHash});
  while (st.next())
    out.append(bookmarkFromRow(st));
  return out;
}

std::optional<Bookmark> LocalStore::bookmarkById(const QString &id) {
  SqlStatement st = db().prepare("SELECT * FROM bookmarks WHERE id=?");
  st.bindAll({id});
  if (!st.next())
    return std::nullopt;
  return bookmarkFromRow(st);
}

QList<Bookmark> LocalStore::allBookmarks() {
  QList<Bookmark> out;
  SqlStatement st = db().prepare("SELECT * FROM bookmarks");
  while (st.next())
    out.append(bookmarkFromRow(st));
  return out;
}

void LocalStore::putBookmark(const Bookmark &b, MarkDirty mark) {
  // One transaction for both statements: a row without its key would never be pushed, and a key
  // without its row would point at nothing new.
  SqlTransaction tx(db());
  // Nothing compares update times here: the given bookmark wins even over a stored one that is
  // newer, so a caller with pulled data has to decide that first.
  db().execute("INSERT OR REPLACE INTO bookmarks(id,book_hash,char_offset,page_index,preview,memo,deleted,"
               "created_at,updated_at) VALUES(?,?,?,?,?,?,?,?,?)",
               {b.id, b.bookHash, b.charOffset, b.pageIndex, b.preview, b.memo, b.deleted,
                timeText(b.createdAt), timeText(b.updatedAt)});
  if (mark == MarkDirty::Yes)
    setDirty(QStringLiteral("bookmark:") + b.id);
  tx.commit();
}

void LocalStore::deleteBookmark(const QString &id) {
  // The lookup also finds a bookmark that is already deleted. Deleting it again therefore stores a
  // newer update time and a new change key, while an unknown id does nothing.
  const std::optional<Bookmark> b = bookmarkById(id);
  if (!b)
    return;
  // Only the flag and the update time are changed; the text and position stay in the row, which
  // must remain so that the deletion can be sent.
  putBookmark(b->copyWith(Instant::now(), {.deleted = true}), MarkDirty::Yes);
}

// ---- highlights ----

QList<Highlight> LocalStore::highlights(const QString &bookHash) {
  QList<Highlight> out;
  SqlStatement st =
      db().prepare("SELECT * FROM highlights WHERE book_hash=? AND deleted=0 ORDER BY start_off");
  st.bindAll({bookHash});
  while (st.next())
    out.append(highlightFromRow(st));
  return out;
}

std::optional<Highlight> LocalStore::highlight(const QString &id) {
  SqlStatement st = db().prepare("SELECT * FROM highlights WHERE id=?");
  st.bindAll({id});
  if (!st.next())
    return std::nullopt;
  return highlightFromRow(st);
}

QList<Highlight> LocalStore::allHighlights() {
  QList<Highlight> out;
  SqlStatement st = db().prepare("SELECT * FROM highlights");
  while (st.next())
    out.append(highlightFromRow(st));
  return out;
}

void LocalStore::putHighlight(const Highlight &h, MarkDirty mark) {
  // Works as putBookmark does: row and key are committed together, and a stored highlight of the
  // same id is replaced without comparing times.
  SqlTransaction tx(db());
  db().execute("INSERT OR REPLACE INTO highlights(id,book_hash,start_off,end_off,color,preview,memo,deleted,"
               "created_at,updated_at) VALUES(?,?,?,?,?,?,?,?,?,?)",
               {h.id, h.bookHash, h.startOff, h.endOff, h.color, h.preview, h.memo, h.deleted,
                timeText(h.createdAt), timeText(h.updatedAt)});
  if (mark == MarkDirty::Yes)
    setDirty(QStringLiteral("highlight:") + h.id);
  tx.commit();
}

void LocalStore::deleteHighlight(const QString &id) {
  const std::optional<Highlight> h = highlight(id);
  if (!h)
    return;
  putHighlight(h->copyWith(Instant::now(), {.deleted = true}), MarkDirty::Yes);
}

// ---- chapters ----

ChapterList LocalStore::bookChapters(const QString &bookHash) {
  awaitChapterWrites(bookHash);
  ChapterList out;
  // Sorted by the stored position and not by offset, so the list comes back in the order it was
  // given even where offsets are equal or run backwards.
  SqlStatement st = db().prepare("SELECT offset, title FROM book_chapters WHERE book_hash=? ORDER BY ord");
  st.bindAll({bookHash});
  while (st.next())
    out.append(ChapterEntry{st.integer(0), st.text(1)});
  return out;
}

void LocalStore::writeChapters(SqliteDb &db, const QString &bookHash, const ChapterList &chapters) {
  // An empty list ends here and so clears the book's chapters. The old rows are gone before the
  // first insert, which is why the caller's transaction is needed: without it, a failure midway
  // would leave a partial list.
  db.execute("DELETE FROM book_chapters WHERE book_hash=?", {bookHash});
  SqlStatement st = db.prepare("INSERT INTO book_chapters(book_hash,ord,offset,title) VALUES(?,?,?,?)");
  // Bounded, so the write never holds the database for long.
  const qsizetype n = std::min(chapters.size(), kMaxBookChapters);
  // Entries beyond kMaxBookChapters are left out without an error. The index becomes ord, starting
  // at 0.
  for (qsizetype ord = 0; ord < n; ++ord) {
    st.bindAll({bookHash, qint64(ord), chapters[ord].offset, chapters[ord].title});
    st.run();
  }
}

void LocalStore::putBookChapters(const QString &bookHash, const ChapterList &chapters) {
  // A background write queued earlier would otherwise commit after this one and put the older list
  // back.
  awaitChapterWrites(bookHash);
  SqlTransaction tx(db()); // a failure to begin is passed on
  try {
    writeChapters(db(), bookHash, chapters);
    tx.commit();
  } catch (const std::exception &) {
    // The chapter list is derived data: keep the previous one.
    tx.rollback();
  }
}

QFuture<void> LocalStore::putBookChaptersInBackground(const QString &bookHash, ChapterList chapters) {
  // Finished writes need no waiting for any more.
  // Qt's removeIf reads the first element of an empty list.
  if (!chapterWrites_.isEmpty())
    chapterWrites_.removeIf([](const auto &w) { return w.second.isFinished(); });
  // The lambda owns its copies of the hash and the list, since it may run after this call has
  // returned.
  QFuture<void> write = writeInBackground(chapterWriter_,
                                          [bookHash, chapters = std::move(chapters)](SqliteDb &db) {
                                            writeChapters(db, bookHash, chapters);
                                            // There is no case to abandon here, unlike a scan
                                            // whose root is gone, so the write always asks for the
                                            // commit.
                                            return true;
                                          })
                            // The chapter list is derived data: a failed write keeps the previous one.
                            .onFailed([] {});
  // The future kept is the one behind onFailed. Waiting on it in awaitChapterWrites therefore
  // cannot throw a failed write's error into a reader.
  chapterWrites_.append({bookHash, write});
  return write;
}

void LocalStore::awaitChapterWrites(const QString &bookHash) {
  // With writes queued for the books A, B, A, C, a call for A gives last = 2: the first three are
  // waited for and removed, and C stays queued. A book with no queued write leaves last at -1, so
  // nothing is waited for and remove(0, 0) changes nothing.
  qsizetype last = -1;
  for (qsizetype i = 0; i < chapterWrites_.size(); ++i)
    if (chapterWrites_[i].first == bookHash)
      last = i;
  // In the order given: waiting for a write not yet begun runs it here, and
  // an earlier one of the same book must not commit after it.
  for (qsizetype i = 0; i <= last; ++i)
    chapterWrites_[i].second.waitForFinished();
  chapterWrites_.remove(0, last + 1);
}

// ---- page cache ----

std::optional<PageCacheEntry> LocalStore::pageCache(const QString &bookHash) {
  SqlStatement st = db().prepare("SELECT page, total FROM page_cache WHERE book_hash=?");
  st.bindAll({bookHash});
  if (!st.next())
    return std::nullopt;
  return PageCacheEntry{st.integer(0), st.integer(1)};
}

void LocalStore::putPageCache(const QString &bookHash, qint64 page, qint64 total) {
  // A single statement is atomic by itself and no change key goes with it, so no explicit
  // transaction is opened.
  db().execute("INSERT OR REPLACE INTO page_cache(book_hash,page,total) VALUES(?,?,?)",
               {bookHash, page, total});
}

} // namespace parvel
