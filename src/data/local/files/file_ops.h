#pragma once

// The file-system work behind the explorer: listing, name search, size and
// count of a path, permanent deletion, copy, move, ZIP compression and
// extraction, rename, new folders and free names.
//
// Every public job runs its synchronous body (the ...Sync function of the same
// name) in a background thread on value arguments and returns a QFuture that
// carries the body's result or its exception (an AppError). The bodies are
// public so that other jobs and tests can call them directly.
//
// Paths are absolute, "/" separated, without a trailing "/" (except "/"),
// and carry the exact bytes of each name (core/util/native_names.h).
// Recursive jobs never follow directory links, never copy or move a folder
// into itself, and never replace an existing entry: a free name is claimed
// atomically (exclusive create, a rename that does not replace).

#include "core/util/errors.h"
#include "core/util/instant.h"
#include "domain/models/file_transfer.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

namespace parvel::fileops {

inline constexpr int kSearchMaxExamined = 50'000;
inline constexpr int kSearchMaxResults = 300;
inline constexpr int kInfoMaxExamined = 50'000;
// Highest " (n)" suffix tried before giving up on a free name.
inline constexpr int kMaxNameSuffix = 10'000;
// Most uncompressed bytes one extraction may write (declared sizes, checked
// before anything is written; the data can never exceed them).
inline constexpr quint64 kUnzipMaxTotalBytes = quint64(16) << 30;

struct SearchResult {
  QStringList paths; // in walk order
  bool capped = false;
};

// One direct child of a listed folder.
struct FolderEntry {
  QString path;
  QString name;
  bool isDir = false;
  qint64 size = -1; // -1 when it cannot be read; 0 for folders
  std::optional<Instant> modified;
};

// Replaceable system calls, so tests can show what happens when a rename
// crosses file systems. Each returns 0 or an errno value.
struct FileSystemHooks {
  // Renames from to to, failing with EEXIST instead of replacing to.
  int (*renameNoReplace)(const QByteArray &from, const QByteArray &to) = nullptr; // null: the system's
};

// Copies and moves note their temporary names in this file (created when
// needed), so that what a killed transfer left is cleared at the next start.
// Reads the notes of earlier runs that the file holds; empty: no notes.
void setTransferJournal(const QString &path);
// Clears what the transfers of earlier, stopped runs left (their temporary
// copies; the source of a move whose copy was complete); returns how many
// notes were handled.
int recoverTransfers();
QFuture<int> recoverTransfersJob();

// The reason of a system error (an errno value) in the user's language.
QString failureReason(int err);

// --- Jobs (background threads) ---
QFuture<SearchResult> searchPaths(QString folder, QString lowerQuery);
QFuture<PathInfo> pathInfo(QString path);
QFuture<void> deletePath(QString path);
QFuture<QString> copyPath(QString source, QString destinationFolder,
                          std::shared_ptr<TransferControl> control = nullptr);
QFuture<QString> movePath(QString source, QString destinationFolder,
                          std::shared_ptr<TransferControl> control = nullptr);
QFuture<QString> zipPath(QString path);
QFuture<QString> zipManyPaths(QStringList paths, QString destinationFolder, QString baseName);
QFuture<QString> unzipPath(QString archive);

// --- Synchronous bodies ---
SearchResult searchSync(const QString &root, const QString &lowerQuery);
PathInfo pathInfoSync(const QString &path);
// A folder goes with its whole tree; a link is removed as a link.
void deletePathSync(const QString &path);
// Copies and moves across file systems write under a temporary name in the
// destination folder and rename it into place when complete; a move's
// source goes only after that.
QString copyPathSync(const QString &source, const QString &destinationFolder,
                     TransferControl *control = nullptr);
QString movePathSync(const QString &source, const QString &destinationFolder,
                     const FileSystemHooks &hooks = {}, TransferControl *control = nullptr);
// Moves source to exactly target by the same rules, without choosing a free
// name: fails when target exists.
void moveToPathSync(const QString &source, const QString &target, const FileSystemHooks &hooks = {});
QString zipPathSync(const QString &path);
QString zipManySync(const QStringList &paths, const QString &destinationFolder, const QString &baseName);
// Extracts into a new folder beside the archive, named after it. Entries that
// are folders, or whose names hold "..", begin with "/", or fail safeJoin are
// skipped. Each entry is streamed to disk with its CRC checked as it goes; an
// entry that fails its checks is removed again and ends the job.
QString unzipSync(const QString &archive, quint64 maxTotalBytes = kUnzipMaxTotalBytes);

// --- Quick operations for the GUI thread ---
// The direct children of a folder, links and special files left out, in the
// order the file system lists them. Throws AppError when the folder cannot be listed.
QList<FolderEntry> listFolder(const QString &folder);
// Renames the entry to a new name in the same folder. The name is checked
// (no "/", no "..", no NUL or control characters, no bytes that are not
// UTF-8, except those the old name held: a rename may keep them) and an
// existing entry of that name is never replaced. Returns the new path.
QString renameEntry(const QString &path, const QString &newName);
// Creates a folder of the given (checked) name in parent, taking a free name
// when it is taken; the parent must exist. Returns the new folder's path.
QString createFolder(const QString &parent, const QString &name);

// A path that is neither an existing file nor an existing folder: the path
// itself, else the name with " (n)" before its extension (folders have none).
// Only valid until someone else creates that name; the jobs above claim names
// atomically instead of relying on it.
QString uniquePath(const QString &path);

// Checks a single name typed by the user: not empty, not "." or "..", no "/",
// no NUL or other control characters. Throws AppError.
void checkEntryName(const QString &name);

} // namespace parvel::fileops
