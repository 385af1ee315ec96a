#pragma once

#include <QColor>

class QPainter;

namespace parvel {

// The application's picture, an open book on a rounded square, painted into
// the square (0, 0, size, size). The window's icon and the icon files
// installed for the desktop are both painted by it.
void paintAppIcon(QPainter &p, qreal size, const QColor &seed);

} // namespace parvel
