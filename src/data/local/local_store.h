#pragma once

#include "core/util/instant.h"
#include "domain/models/book.h"
#include "domain/models/bookmark.h"
#include "domain/models/chapter_entry.h"
#include "domain/models/highlight.h"
#include "domain/models/reading_progress.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace parvel {

class AppDatabase;
class SqliteDb;

// Whether a write records a change key for the next push. Rows written from
// pulled server data pass No.
enum class MarkDirty : bool { No = false, Yes = true };

// One pending change key with the row it was read from. clearDirty removes a
// key only while it is still that row: a change recorded again during a push
// gets a new row and stays for the next push.
struct DirtyKey {
  QString key;
  qint64 rowId = 0;

  bool operator==(const DirtyKey &) const = default;
};

// The page and page total the text reader showed when it last closed a book.
struct PageCacheEntry {
  qint64 page = 0;
  qint64 total = 0;

  bool operator==(const PageCacheEntry &) const = default;
};

// Reading statistics.
struct BookStat {
  QString title;
  qint64 seconds = 0;
  qint64 chars = 0;
};
struct PeriodStat {
  QString key;
  qint64 seconds = 0;
  qint64 chars = 0;
};
struct StatsTotal {
  qint64 chars = 0;
  qint64 seconds = 0;
};

// The one gateway to the database. Created once at start-up and used on the GUI
// thread only; every call runs its SQL synchronously. Every operation except
// checkpoint() throws when called before init(). Database and parsing failures
// are passed on (SqlError, FormatError) unless an operation says otherwise.
//
// The operations are split over several source files by area
// (local_store*.cpp); a new area adds its own file and its declarations here.
class LocalStore {
public:
  LocalStore();
  ~LocalStore();
  LocalStore(const LocalStore &) = delete;
  LocalStore &operator=(const LocalStore &) = delete;

  // ---- Lifetime and folders ----

  // Opens the database in app_paths::supportDir() (or the given folder),
  // checkpoints the log and repairs empty local paths from the file mappings.
  void init();
  void init(const QString &supportPath);
  bool isOpen() const { return app_ != nullptr; }
  // Truncates the write-ahead log; every failure (also before init) is ignored.
  void checkpoint() noexcept;

  QString supportPath() const;
  QString cacheDir() const;
  QString coversDir() const;
  QString downloadsDir() const;
  // The cover image of a book when it exists; none for a hash that is not one.
  std::optional<QString> coverFile(const QString &hash) const;

  // ---- Books ----

  // Inserts or updates; a stored book keeps its creation time, favourite flag,
  // and reading direction when the new one is none. Key "book:" + hash.
  void putBook(const Book &book, MarkDirty mark = MarkDirty::Yes);
  std::optional<Book> book(const QString &hash);
  QList<Book> allBooks();
  // The book whose progress changed last.
  std::optional<Book> lastReadBook();
  // Local only: no change key, update time untouched.
  void setFavorite(const QString &hash, bool favorite);
  // Stores the book again with the direction and the current time, when it differs.
  void setReadingDir(const QString &hash, const QString &dir);
  // Deletes the books row and its pending "book:" key only.
  void removeBookLocal(const QString &hash);
  // Deletes the book's rows (book, progress, bookmarks, highlights, page cache,
  // chapters, file mappings) and its "book:" and "progress:" keys in one
  // transaction, then its thumbnail folder. Reading sessions, OCR results and
  // annotation keys stay. Nothing reaches the server.
  void removeBookDataLocal(const QString &hash);
  // 0..100.
  double bookProgressPct(const Book &book);
  // The first mapped file of the hash that still exists.
  std::optional<QString> mappedPathForHash(const QString &hash);

  // ---- Progress ----

  std::optional<ReadingProgress> progress(const QString &bookHash);
  // Key "progress:" + book hash.
  void putProgress(const ReadingProgress &progress, MarkDirty mark = MarkDirty::Yes);

  // ---- Settings and state values ----

  // The JSON object stored under the key, or none when never saved. A stored
  // value that is not a JSON object throws FormatError.
  std::optional<QJsonObject> readSettings(const QString &key);
  void saveSettings(const QString &key, const QJsonObject &value);
  bool localMode();
  void setLocalMode(bool on);
  std::optional<Instant> lastSyncedAt();
  void setLastSyncedAt(Instant t);

  // ---- Change keys ----

  // Every pending key, in no defined order.
  QList<DirtyKey> dirtyKeys();
  // Removes exactly the given (key, row) pairs, in one transaction; pairs no
  // longer pending are skipped.
  void clearDirty(const QList<DirtyKey> &keys);

  // ---- Bookmarks ----

  // Live bookmarks of a book by position.
  QList<Bookmark> bookmarks(const QString &bookHash);
  // Deleted ones included.
  std::optional<Bookmark> bookmarkById(const QString &id);
  QList<Bookmark> allBookmarks();
  // Replaces the whole row. Key "bookmark:" + id.
  void putBookmark(const Bookmark &bookmark, MarkDirty mark = MarkDirty::Yes);
  // Soft delete: the row stays with deleted set and a new update time.
  void deleteBookmark(const QString &id);

  // ---- Highlights ----

  QList<Highlight> highlights(const QString &bookHash);
  std::optional<Highlight> highlight(const QString &id);
  QList<Highlight> allHighlights();
  // Key "highlight:" + id.
  void putHighlight(const Highlight &highlight, MarkDirty mark = MarkDirty::Yes);
  void deleteHighlight(const QString &id);

  // ---- Chapters and page cache (local only) ----

  // In stored order; empty when none.
  ChapterList bookChapters(const QString &bookHash);
  // Replaces the list in one transaction. A failure is rolled back and not
  // reported: the book keeps its previous list.
  void putBookChapters(const QString &bookHash, const ChapterList &chapters);
  std::optional<PageCacheEntry> pageCache(const QString &bookHash);
  void putPageCache(const QString &bookHash, qint64 page, qint64 total);

  // ---- Reading sessions and statistics ----

  // Stores a session of this device; key "session:" + the new row id, which is returned.
  qint64 addReadingSession(const QString &bookHash, Instant startedAt, Instant endedAt, qint64 seconds,
                           qint64 chars);
  // The session as it is sent: "device" (empty when unknown), "started_at",
  // "ended_at", "seconds", "chars", "book_hash"; none when there is no such row.
  std::optional<QJsonObject> sessionByRowId(qint64 id);
  // Stores a pulled session unless the same device already has a session that
  // started at the same instant (to the millisecond). No change key. A session
  // whose device is unknown counts as this device. Throws FormatError for a
  // missing or unreadable time.
  void insertRemoteSession(const QJsonObject &session);
  // Characters per second over the latest sessions, or none.
  std::optional<double> recentReadSpeed();
  // The 30 books read longest, most first; removed books under a placeholder title.
  QList<BookStat> statsByBook();
  // Sessions grouped by strftime(format) of their local start time, newest first.
  QList<PeriodStat> statsBuckets(const QString &format, int limit);
  StatsTotal statsTotal();

  // ---- OCR results (local only) ----

  QHash<QString, QString> ocrCheckpoint(const QString &sourceHash);
  void putOcrResult(const QString &sourceHash, const QString &page, const QString &text);
  void clearOcrResults(const QString &sourceHash);

  // The time text the store writes: UTC ISO-8601 with microseconds, so text
  // order is time order.
  static QString timeText(Instant t);

private:
  SqliteDb &db();
  AppDatabase &app();
  std::optional<QString> meta(const QString &key);
  void setMeta(const QString &key, const QString &value);
  // Records a change key; a key already pending gets a new row (see DirtyKey).
  void setDirty(const QString &key);
  void repairLocalPaths() noexcept;

  std::unique_ptr<AppDatabase> app_;
  qint64 dirtySeq_ = 0; // the last row id given to a change key
};

} // namespace parvel
