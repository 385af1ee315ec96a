#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace parvel {

// One unit (episode, volume) of a folder or series as the readers see it.
struct FolderNeighbor {
  QString path;
  QString name;
  qint64 rootId = -1;         // the root of a file unit from the scan index; else -1
  QString relPath;            // below that root; empty when rootId is -1
  std::optional<qint64> jump; // character offset to open at

  FolderNeighbor withJump(qint64 offset) const {
    FolderNeighbor copy = *this;
    copy.jump = offset;
    return copy;
  }

  bool operator==(const FolderNeighbor &) const = default;
};

// The units of a book's folder in reading order and the book's position among
// them; the list is empty when index is kUnitNotFound or kNoUnits.
struct FolderUnits {
  static constexpr qint64 kUnitNotFound = -1; // the book is not among its folder's units
  static constexpr qint64 kNoUnits = -2;      // the book has no units at all
  QList<FolderNeighbor> units;
  qint64 index = kNoUnits;
};

// The units around a book; none at either end and when it has no units.
struct FolderNeighbors {
  std::optional<FolderNeighbor> next;
  std::optional<FolderNeighbor> prev;
};

} // namespace parvel
