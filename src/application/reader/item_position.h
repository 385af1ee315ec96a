#pragma once

#include <QtGlobal>

namespace parvel {

// One visible row of the reader's list: its leading and trailing edges as
// fractions of the viewport height (0 = top, 1 = bottom).
struct ItemPosition {
  qint64 index = 0;
  double leading = 0.0;
  double trailing = 0.0;
  bool operator==(const ItemPosition &) const = default;
};

} // namespace parvel
