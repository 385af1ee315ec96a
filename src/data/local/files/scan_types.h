#pragma once

#include "core/util/instant.h"
#include "domain/formats/book_formats.h"
#include "domain/models/folder_units.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace parvel {

// What a file of a library folder is, by its extension. Stored by name in the
// scan index.
enum class EntryKind { Dir, Txt, Archive, Epub, Image, Other };

// "dir", "txt", "archive", "epub", "image" or "other".
QString entryKindName(EntryKind kind);
// A stored name; anything unknown reads as Other.
EntryKind entryKindFromName(QStringView name);
// The kind of a file by the text after the last "." of its name, lower-cased,
// as the format table lists it. PDF counts as Txt: it opens through the same
// by-path routine. Never Dir.
EntryKind kindForFileName(QStringView name);
// The kind a file of the class is stored as.
EntryKind entryKindOf(FileClass fileClass);

// How a listed file opens: as a book itself (a row of the format table
// claims its kind), as the folder of pictures it lies in (its kind is the
// pages'), or not at all (folders included: they are entered).
enum class EntryOpens { notAtAll, asBook, asItsFolder };
EntryOpens entryOpens(EntryKind kind);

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

} // namespace parvel
