#pragma once

#include <QList>
#include <QString>

namespace parvel {

// One entry of a stored chapter list: where the chapter starts (UTF-16 code
// units of the normalised text) and its title. Lists keep their stored order.
struct ChapterEntry {
  qint64 offset = 0;
  QString title;

  bool operator==(const ChapterEntry &) const = default;
};

using ChapterList = QList<ChapterEntry>;

// The most entries a stored chapter list keeps (the first ones, in order). A
// text with millions of heading-like lines is not divided into millions of
// chapters a reader could pick from, and writing them would hold the store
// for a minute; twenty thousand covers the longest real serials many times.
inline constexpr qsizetype kMaxBookChapters = 20000;

} // namespace parvel
