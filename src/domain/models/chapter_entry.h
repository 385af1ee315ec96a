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

} // namespace parvel
