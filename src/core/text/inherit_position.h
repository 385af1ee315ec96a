#pragma once

#include "domain/models/chapter_entry.h"

#include <QList>
#include <QString>

#include <optional>

namespace parvel {

struct InheritResult {
  qint64 offset = 0;              // position in the new text
  std::optional<QString> episode; // title of the matched new chapter; none after the proportional fall-back
  int pct = 0;                    // position inside that chapter, 0..100; 0 after the fall-back
  bool operator==(const InheritResult &) const = default;
};

// Carries a reading position from an old version of a text book to a new one:
// the same fraction of the same chapter (matched by episode number, else by an
// identical title), or else the same fraction of the whole text. Pure.
InheritResult inheritPosition(const QList<ChapterEntry> &newChapters, qint64 newLength,
                              const QList<ChapterEntry> &oldChapters, qint64 oldLength, qint64 oldOffset);

} // namespace parvel
