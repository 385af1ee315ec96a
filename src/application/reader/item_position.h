#pragma once

#include <QtGlobal>

namespace parvel {

// One visible row of the reader's list: its leading and trailing edges as
// fractions of the viewport height (0 = top, 1 = bottom), and where in the
// row the text in view starts.
struct ItemPosition {
  qint64 index = 0;
  double leading = 0.0;
  double trailing = 0.0;
  // Row-relative offset of the row's first text line in view: 0 unless the
  // top edge cuts the row's text (a paragraph of many screens).
  qint64 shownFrom = 0;
  bool operator==(const ItemPosition &) const = default;
};

} // namespace parvel
