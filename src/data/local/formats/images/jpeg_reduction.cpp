/*
 * Halves the decode size while both sides still cover the target.
 */
#include "data/local/formats/images/jpeg_reduction.h"

namespace parvel {

QSize jpegReducedSize(QSize natural, QSize target) {
  if (natural.isEmpty() || target.isEmpty())
    return QSize();
  // 4000x3000 for 900x600 stops at d = 4, giving 1000x750.
  int d = 1;
  while (d < 8 && natural.width() / (d * 2) >= target.width() &&
         natural.height() / (d * 2) >= target.height())
    d *= 2;
  if (d == 1)
    return QSize();
  return QSize(natural.width() / d, natural.height() / d);
}

} // namespace parvel
