#pragma once

#include "data/local/files/scan_types.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <atomic>
#include <optional>

namespace parvel {

class LocalStore;

// One entry of a plain, non-recursive folder listing.
struct FolderListEntry {
  QString name;
  bool isDir = false;
  bool isFile = false;
};

// Whether a listing reports what a symbolic link points to (Follow) or leaves
// links out (Skip). A listing never descends, so following cannot loop.
enum class Links { Skip, Follow };

// The entries of one folder without "." and ".."; none when the folder cannot
// be listed. Names that are not valid in the file-name encoding are left out:
// no path built from them would reach the file again.
std::optional<QList<FolderListEntry>> listFolder(const QString &folder, Links links);

// True when the folder directly holds a file of kind Image; false when it holds
// none or cannot be listed.
bool folderHasImage(const QString &folder, Links links);

// Walks a library root depth-first without following links and returns every
// folder and every file of a known kind below it, each folder before its
// contents, each level in listing order. Entries named "" or ".*",
// "$RECYCLE.BIN" and "System Volume Information" are skipped with everything
// inside them; unreadable folders and files are left out silently. A name
// that is not UTF-8 is kept as its bytes (core/util/native_names.h). A folder
// that is its own ancestor (a bind mount) is recorded but not entered again.
// Runs in a worker; touches no database. `found`, when given, follows the
// number of entries recorded so far (for a progress display).
QList<ScanEntry> scanFolderSync(const QString &rootPath, std::atomic<qint64> *found = nullptr);

// The units of a series folder: its files of kind Txt, Epub or Archive and its
// sub-folders that directly hold an image, as absolute paths in episode order.
// Empty when the folder cannot be listed. Links are not followed; names are not
// filtered.
QStringList scanSeriesUnitsSync(const QString &folder);

// scanSeriesUnitsSync in a worker.
QCoro::Task<QStringList> scanSeriesUnits(QString folder);

// Scans library roots in a worker and writes the result to the store on the
// calling (GUI) thread. The scanner must outlive every rescan it started.
class FolderScanner {
public:
  explicit FolderScanner(LocalStore &store) : store_(store) {}

  // Scans root.path, replaces the root's scan index with the result and gives
  // the number of entries. A database failure is passed on after the rollback;
  // the previous index stays.
  QCoro::Task<qint64> rescan(LibraryRoot root);

private:
  LocalStore &store_;
};

} // namespace parvel
