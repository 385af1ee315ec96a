/*
 * Paints the icon from fractions of the side length s, so the same shape comes out at any size;
 * the painter's pen, brush and render hint are left changed.
 */
#include "presentation/ui/app_icon_picture.h"

#include <QPainter>
#include <QPainterPath>

namespace parvel {

void paintAppIcon(QPainter &p, qreal s, const QColor &seed) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(seed);
  p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
  // The pages mirror each other about x = 0.5 and share the spine from 0.30 to 0.78; at s = 100
  // they span x from 18 to 82.
  QPainterPath left, right;
  left.moveTo(s * 0.5, s * 0.30);
  left.cubicTo(s * 0.40, s * 0.24, s * 0.28, s * 0.23, s * 0.18, s * 0.26);
  left.lineTo(s * 0.18, s * 0.74);
  left.cubicTo(s * 0.28, s * 0.71, s * 0.40, s * 0.72, s * 0.5, s * 0.78);
  left.closeSubpath();
  right.moveTo(s * 0.5, s * 0.30);
  right.cubicTo(s * 0.60, s * 0.24, s * 0.72, s * 0.23, s * 0.82, s * 0.26);
  right.lineTo(s * 0.82, s * 0.74);
  right.cubicTo(s * 0.72, s * 0.71, s * 0.60, s * 0.72, s * 0.5, s * 0.78);
  right.closeSubpath();
  p.setBrush(QColor(255, 255, 255, 235));
  p.drawPath(left);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawPath(right);
}

} // namespace parvel
