#pragma once
// The records of the library folders, their scan index and the series, as
// the store keeps them and the screens show them.

#include "core/util/instant.h"

#include <QList>
#include <QString>

#include <optional>

namespace parvel {

// What a file of a library folder is, by its extension. Stored by name in the
// scan index (data/local/files/scan_types.h reads and writes the names).
enum class EntryKind { Dir, Txt, Archive, Epub, Image, Other };

// One file or folder of a root's scan index.
struct ScanEntry {
  QString relPath;   // below the root, "/" separated
  QString parentRel; // relPath of the containing folder; empty at the top level
  QString name;
  bool isDir = false;
  EntryKind kind = EntryKind::Other;
  qint64 size = 0;    // bytes; 0 for folders
  qint64 mtimeMs = 0; // whole ms since the epoch, rounded down; 0 for folders

  bool operator==(const ScanEntry &) const = default;
};

// A library folder of the folder tab.
struct LibraryRoot {
  qint64 id = 0;
  QString path;
  std::optional<Instant> lastScannedAt; // none before the first completed scan

  bool operator==(const LibraryRoot &) const = default;
};

// The folder tab's marker of a scanned file that was opened as a book.
struct FileBadge {
  std::optional<double> pct; // 0..100; none without a known length or position
  bool changed = false;      // size or time differ from when the file was opened

  bool operator==(const FileBadge &) const = default;
};

// One series, live or soft-deleted.
struct SeriesInfo {
  qint64 id = 0;
  QString uuid;
  QString title;
  std::optional<QString> dirPath; // the linked folder on this machine
  qint64 unitCount = 0;
  std::optional<QString> lastUnitPath;
  qint64 lastUnitIndex = 0;
  std::optional<QString> lastUnitName;
  std::optional<QString> lastUnitHash;
  bool deleted = false;
  Instant updatedAt;

  bool linked() const { return dirPath && !dirPath->isEmpty(); }

  bool operator==(const SeriesInfo &) const = default;
};

// The page and page total the text reader showed when it last closed a book.
struct PageCacheEntry {
  qint64 page = 0;
  qint64 total = 0;

  bool operator==(const PageCacheEntry &) const = default;
};

// One hit of the scan-index search.
struct ScanHit {
  ScanEntry entry;
  qint64 rootId = 0;

  bool operator==(const ScanHit &) const = default;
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

} // namespace parvel
