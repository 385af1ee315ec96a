#pragma once

#include <QSize>

namespace parvel {

// libjpeg-turbo has SIMD IDCTs only for the scales 1/1, 1/2, 1/4 and 1/8; any
// other M/8 scale (which QImageReader picks for an exact box) runs plain C code
// and is slower than a whole decode. The size to ask the reader for, so that a
// JPEG of `natural` pixels decodes at the largest of those reductions that
// still covers `target` (natural / d, whose floor makes the reader choose
// exactly 1/d); invalid when only the whole picture does. One smooth scale to
// `target` does the rest.
QSize jpegReducedSize(QSize natural, QSize target);

} // namespace parvel
