#pragma once

#include "core/util/ordered_json.h"

#include "core/util/instant.h"
#include "data/local/files/scan_types.h"
#include "data/local/store/damaged_database.h"
#include "domain/models/book.h"
#include "domain/models/bookmark.h"
#include "domain/models/chapter_entry.h"
#include "domain/models/highlight.h"
#include "domain/models/reading_progress.h"
#include "domain/models/series_record.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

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

// The optional values of LocalStore::updateSeriesState; a missing one leaves
// its column as it is (a column cannot be set to none this way).
struct SeriesStateUpdate {
  std::optional<qint64> unitCount;
  std::optional<QString> lastUnitPath;
  std::optional<qint64> lastUnitIndex;
  std::optional<QString> lastUnitName;
  std::optional<QString> lastUnitHash;
};

// The file at (rootId, relPath) had this size and time when the book was opened from it.
struct FileMapping {
  qint64 rootId = -1;
  QString relPath;
  qint64 size = 0;
  qint64 mtimeMs = 0;
  QString bookHash;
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
  // A file that does not read as a database is moved aside untouched and a
  // fresh library begins with what SQLite can still read of it
  // (damagedAtStart() tells); a newer schema is refused as it is.
  void init();
  void init(const QString &supportPath);
  bool isOpen() const { return app_ != nullptr; }
  // The damaged database this start moved aside, if any.
  const std::optional<DamagedDatabase> &damagedAtStart() const { return damaged_; }
  // Truncates the write-ahead log; every failure (also before init) is ignored.
  void checkpoint() noexcept;
  // Copies the log into the database on a worker's own connection without
  // blocking this thread's writes; failures are ignored, as with checkpoint().
  // Passive: the log is not truncated, but when it was copied whole the
  // worker starts it anew, so this thread's next commit does not pay the new
  // log header's sync. Truncating (as checkpoint() does, for when no writes
  // follow at once): waits for this thread's write in progress, if any.
  // Truncating and beginning: the worker then starts the new log as well.
  enum class CheckpointMode { passive, truncate, truncateAndBegin };
  QFuture<void> checkpointInBackground(CheckpointMode mode = CheckpointMode::passive) const;
  // Done once every background checkpoint asked for so far has run. While
  // one runs, it may hold the log's write lock (starting the log anew syncs
  // its header), and a commit here would sleep in SQLite's busy wait: a
  // caller that writes often awaits this first, and its thread stays free.
  QFuture<void> backgroundCheckpointsDone() const { return lastCheckpoint_; }
  // Whether this thread's commits sync the log now (not before the first frame).
  bool commitsSync();

  QString supportPath() const;
  // The database file, for a connection of a worker's own.
  QString databaseFile() const;
  QString cacheDir() const;
  QString coversDir() const;
  // The database file and the covers folder of the library in that support
  // folder, before a store is opened on it.
  static QString databaseFileIn(const QString &supportPath);
  static QString coversDirIn(const QString &supportPath);
  QString downloadsDir() const;
  // The cover image of a book when it exists; none for a hash that is not one.
  std::optional<QString> coverFile(const QString &hash) const;

  // ---- Books ----

  // Inserts or updates; a stored book keeps its creation time, favourite flag,
  // and reading direction when the new one is none. Key "book:" + hash.
  void putBook(const Book &book, MarkDirty mark = MarkDirty::Yes);
  std::optional<Book> book(const QString &hash);
  QList<Book> allBooks();
  // Every book with the time its reading progress was last stored (none
  // without progress), in one query.
  QList<std::pair<Book, std::optional<Instant>>> allBooksWithLastRead();
  // The first book in store order of one of the kinds whose local path is
  // exactly `path`.
  std::optional<Book> firstBookAtPath(const QString &path, const QList<BookKind> &kinds);
  // The books in store order, other than `exceptHash` and not image books,
  // that have a stored progress and whose local path lies directly in
  // `folder` (as paths::parent gives it: "/" for the root, empty for a path
  // without a folder). Paths compare exactly.
  QList<Book> booksWithProgressIn(const QString &folder, const QString &exceptHash);
  // The book whose progress changed last.
  std::optional<Book> lastReadBook();
  // The same reads over another connection to the library's file, for a
  // worker that reads the library while the GUI thread makes the window.
  // The sort keys of every book in store order: hash, favourite flag, update
  // and creation times (and the title when asked), with the last-read time;
  // and the hash of the book lastReadBook() gives. Two plain scans: the join
  // of allBooksWithLastRead looks each book's progress up one by one.
  struct LibraryKeys {
    QList<std::pair<Book, std::optional<Instant>>> books;
    std::optional<QString> lastReadHash;
  };
  static LibraryKeys librarySortKeysIn(SqliteDb &db, bool withTitles);
  // The books of those hashes, in no order.
  static QList<Book> booksIn(SqliteDb &db, const QStringList &hashes);
  static QList<std::pair<Book, std::optional<Instant>>> allBooksWithLastReadIn(SqliteDb &db);
  static std::optional<Book> lastReadBookIn(SqliteDb &db);
  // Grows with every row this store's connection changes: a reading taken
  // elsewhere while it stayed the same is still the library's.
  qint64 changeStamp();
  // What the library order and its last-read book are read from: the rows
  // of books and progress changed through any of this store's connections,
  // and the changes the store cannot tell apart (a table emptied whole).
  // A list read while it stayed the same is still the library's order,
  // whatever else was written meanwhile.
  struct OrderStamp {
    qint64 connection = 0; // one per opening of a store
    qint64 orderRows = 0;
    qint64 untold = 0;
    bool operator==(const OrderStamp &) const = default;
  };
  OrderStamp libraryOrderStamp();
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
  // Written with its members in the given order.
  void saveSettings(const QString &key, const JsonMembers &members);
  // The stored JSON text, as written.
  std::optional<QString> settingsText(const QString &key);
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
  // The same on a worker's own connection, so that this thread is free while
  // the rows are written (a long book has 20,000 of them). Until it has run,
  // this store's reads and writes of that book's chapters (bookChapters,
  // putBookChapters, removeBookDataLocal) wait for it first, so none sees the
  // previous list or a part of the new one. Writes given here run in the
  // order given; the future never fails.
  QFuture<void> putBookChaptersInBackground(const QString &bookHash, ChapterList chapters);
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

  // ---- Series ----

  // Live series by title.
  QList<SeriesInfo> allSeries();
  // Deleted ones included.
  std::optional<SeriesInfo> seriesByUuid(const QString &uuid);
  // The id of the live series that follows the folder: the one linked to it,
  // else an unlinked live series of the same title (adopted: linked to the
  // folder), else a new one. Key "series:" + uuid when adopting or inserting.
  qint64 addSeries(const QString &title, const QString &folder);
  // Sets the given values and the update time. Key "series:" + uuid when the
  // series exists; nothing happens otherwise.
  void updateSeriesState(qint64 id, const SeriesStateUpdate &update = {});
  // Soft delete. Key "series:" + uuid when the series exists.
  void removeSeries(qint64 id);
  // Key "series:" + uuid when the series exists.
  void linkSeriesFolder(qint64 id, const QString &folder);
  // The first live series (by title) whose folder directly holds the path.
  std::optional<SeriesInfo> seriesContainingPath(const QString &path);
  // Updates (keeping the local folder and last unit path) or inserts unlinked.
  // No change key. Throws FormatError when updatedAt is not ISO-8601.
  void upsertSeriesFromRemote(const SeriesRecord &series);

  // ---- Library roots, scan index and file mappings (local only) ----

  // By id.
  QList<LibraryRoot> libraryRoots();
  // The id of the root with that path; a path already present keeps its id and time.
  qint64 addLibraryRoot(const QString &path);
  // Deletes the root, its scan index and its file mappings in one transaction.
  // Books opened from it keep their rows and local paths.
  void removeLibraryRoot(qint64 id);
  // Fails with the database's uniqueness error when another root has the path.
  void updateLibraryRootPath(qint64 id, const QString &path);
  // Replaces the root's scan index whole and sets its scan time, in one
  // transaction; on failure nothing changes and the error is passed on. A root
  // that no longer exists gets nothing written, so a scan that outlives its
  // root leaves no orphan rows.
  void applyScan(qint64 rootId, const QList<ScanEntry> &entries);
  // The same on a worker's own connection, in one transaction, so that this
  // thread is free while the rows are written (a scan of 100,000 files takes
  // half a second). Scans given here are written one after another in the
  // order given; readers here see the old rows until the commit, then the
  // new ones. The future fails with the store's error.
  QFuture<void> applyScanInBackground(qint64 rootId, QList<ScanEntry> entries);
  // The entries of one folder of the index: folders first, then files, each
  // group in natural name order.
  QList<ScanEntry> children(qint64 rootId, const QString &parentRel);
  // Files (never folders) of every root whose name contains the query, ASCII
  // case ignored, "%" and "_" taken literally; at most 300, taken before
  // sorting by name and then parent.
  QList<ScanHit> searchEntries(const QString &query);
  // Badges of the opened (mapped) files of one folder of the index, by relative path.
  QHash<QString, FileBadge> badgesFor(qint64 rootId, const QString &parentRel);
  // Nothing when rootId is below 0.
  void putFileMapping(const FileMapping &mapping);

  // ---- Folder units and neighbours ----

  // The units of the book's folder (from the scan index inside a root, from a
  // listing of the folder for an image folder or a book directly inside a
  // linked series folder), in episode order or the saved manual order.
  FolderUnits folderUnits(const QString &bookPath);
  FolderNeighbors folderNeighbors(const QString &bookPath);
  // The manual unit order saved for a folder (the part of a unit's path before
  // its last "/"); empty when none.
  QStringList seriesOrder(const QString &folder);
  // An empty list removes the folder's order.
  void saveSeriesOrder(const QString &folder, const QStringList &names);

  // The time text the store writes: UTC ISO-8601 with microseconds, so text
  // order is time order.
  static QString timeText(Instant t);

  // ---- The reader's own writes, kept when they fail ----

  // What a kept write stores, for the words that tell the reader.
  enum class KeptWrite { place, bookmark, highlight, settings };
  // Hears of the first failure of a run of failed writes (a full disk, a
  // folder that became read-only), with what it was about.
  using WriteFailureHandler = std::function<void(KeptWrite kind, const std::exception &error)>;
  void setWriteFailureHandler(WriteFailureHandler handler);
  // Runs `write` (store calls) after the writes kept from earlier failures,
  // in their order. A write the database refuses is kept, in place of an
  // earlier kept one of the same kind and key, and tried again when the next
  // write comes; the handler hears only of the first failure until writes
  // succeed again. Never throws: true when `write` was stored now.
  bool writeOrKeep(KeptWrite kind, const QString &key, std::function<void(LocalStore &)> write);
  // The writes still waiting to be tried again, and how many attempts the
  // database refused so far.
  qsizetype keptWrites() const { return kept_.size(); }
  qint64 refusedWrites() const { return refused_; }

private:
  SqliteDb &db();
  AppDatabase &app();
  std::optional<QString> meta(const QString &key);
  void setMeta(const QString &key, const QString &value);
  // Records a change key; a key already pending gets a new row (see DirtyKey).
  void setDirty(const QString &key);
  // Books without a local path and the file their folder mapping gives, each
  // a (hash, path) pair; the repair writes them where the path is still empty.
  using PathRepairs = QList<std::pair<QString, QString>>;
  static PathRepairs findPathRepairs(SqliteDb &db) noexcept;
  void repairLocalPaths(const PathRepairs &repairs) noexcept;
  static std::optional<QString> mappedPathIn(SqliteDb &db, const QString &hash);
  static void beginLog(SqliteDb &db) noexcept;
  // applyScan's statements, in the caller's transaction; false when the root is gone.
  static bool writeScan(SqliteDb &db, qint64 rootId, const QList<ScanEntry> &entries);
  // putBookChapters' statements, in the caller's transaction.
  static void writeChapters(SqliteDb &db, const QString &bookHash, const ChapterList &chapters);
  // Runs the write on the pool's thread on a connection of its own, in one
  // immediate transaction, committed when the write returns true and rolled
  // back when it returns false or throws (the future then fails with that).
  QFuture<void> writeInBackground(std::unique_ptr<QThreadPool> &pool, std::function<bool(SqliteDb &)> write);
  // Waits for the background chapter writes up to the last one of the book.
  void awaitChapterWrites(const QString &bookHash);
  FolderUnits unitsFromDirListing(const QString &folder, const QString &bookName,
                                  const QList<EntryKind> &kinds, bool foldersAllowed);

  struct DurableSoon;
  struct RowCounts;

  // Background checkpoints run one after another, so a truncation asked for
  // last is the last word on the log.
  mutable std::unique_ptr<QThreadPool> checkpointer_;
  mutable QFuture<void> lastCheckpoint_ = QtFuture::makeReadyFuture();
  // The start's path repair, looked up on the checkpoint worker while the
  // first window is built.
  QFuture<PathRepairs> pathRepairs_;
  std::unique_ptr<AppDatabase> app_;
  // Until the first frame, this connection's commits do not sync the disk.
  bool syncHeld_ = false;
  std::unique_ptr<DurableSoon> durable_;
  std::unique_ptr<RowCounts> rows_;
  // Scans written in the background, one at a time; it goes first, so its
  // last write finishes while the rest of the store is still here.
  std::unique_ptr<QThreadPool> scanWriter_;
  // Chapter lists written in the background, one at a time, and the ones not
  // yet known to have finished, in the order given.
  std::unique_ptr<QThreadPool> chapterWriter_;
  QList<std::pair<QString, QFuture<void>>> chapterWrites_;
  qint64 dirtySeq_ = 0; // the last row id given to a change key
  std::optional<DamagedDatabase> damaged_;
  struct Kept {
    KeptWrite kind;
    QString key;
    std::function<void(LocalStore &)> write;
  };
  QList<Kept> kept_;
  WriteFailureHandler onWriteFailure_;
  bool writesFailing_ = false; // the handler heard of it; quiet until a write succeeds
  qint64 refused_ = 0;
};

} // namespace parvel
