#pragma once

#include <QByteArray>
#include <QImage>
#include <QSizeF>

namespace parvel {

// A book's picture decoded for the reader, off the GUI thread. An SVG is
// drawn at the size it is shown at: its own size (a bare viewBox counts as
// one) fitted into the box of logical pixels, never larger than its own,
// within the pixel bound of every decoded picture, at the screen's pixel
// ratio. Other formats decode at their own size. Null when the bytes are no
// picture.
QImage decodeBookImage(const QByteArray &bytes, QSizeF box, qreal devicePixelRatio);

// Whether the bytes hold an SVG document (plain or gzip-compressed).
bool looksLikeSvg(const QByteArray &bytes);

} // namespace parvel
