/*
 * Draws check boxes and focus rings in the current colour scheme and leaves other primitives to
 * Fusion. Qt takes the indicator's size from pixelMetric and has drawPrimitive paint it, so
 * kIndicator and the geometry in paintCheckBox have to agree. Item delegates reach the same ring
 * through paintCurrentRow. The scheme is looked up at each paint, so the style itself stores no
 * colour.
 */
#include "presentation/ui/app_style.h"

#include "presentation/ui/color_scheme.h"

#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace parvel {

namespace {

// A check box's square: a 16-pixel box and its focus ring around it.
constexpr int kIndicator = 22;

QColor faded(const QColor &c, double alpha) {
  QColor out = c;
  out.setAlphaF(float(alpha));
  return out;
}

void paintCheckBox(QPainter &p, const QStyleOption &option) {
  const ColorScheme &c = currentColorScheme();
  const bool enabled = option.state & QStyle::State_Enabled;
  const bool on = option.state & QStyle::State_On;
  const bool partly = option.state & QStyle::State_NoChange;
  // The box leaves room around it for the focus ring (kIndicator).
  const qreal side = std::max(8, std::min(option.rect.width(), option.rect.height()) - 6);
  // In the 22-pixel indicator the box is 16; its focus ring runs 2 pixels outside, and half of the
  // 2-pixel pen adds 1 more on each side, so 16 + 4 + 2 fills the 22 exactly.
  QRectF box(0, 0, side, side);
  box.moveCenter(QRectF(option.rect).center());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (option.state & QStyle::State_HasFocus) {
    p.setPen(QPen(c.primary, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 4, 4);
  }
  const QColor ink = enabled ? c.primary : faded(c.onSurface, 0.38);
  const QRectF inner = box.adjusted(1, 1, -1, -1);
  // inner is grown back by the pixel it was inset, so the filled box covers the same square as the
  // outlined one does with its stroke.
  if (on || partly) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(inner.adjusted(-1, -1, 1, 1), 3, 3);
    // A box of 16 gets a 2-pixel mark; below 12 the width stays at 1.5 so the mark does not thin
    // out further.
    QPen mark(enabled ? c.onPrimary : c.surface, std::max(1.5, side / 8));
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    const qreal s = inner.width();
    const QPointF o = inner.topLeft();
    if (on) {
      QPainterPath check;
      check.moveTo(o + QPointF(s * 0.2, s * 0.52));
      check.lineTo(o + QPointF(s * 0.42, s * 0.74));
      check.lineTo(o + QPointF(s * 0.8, s * 0.3));
      p.drawPath(check);
    } else {
      p.drawLine(o + QPointF(s * 0.25, s * 0.5), o + QPointF(s * 0.75, s * 0.5));
    }
  } else {
    // Unchecked: the outline alone, in a colour that stands off the surface
    // in the light and the dark scheme alike.
    const QColor edge = !enabled                                ? faded(c.onSurface, 0.38)
                        : option.state & QStyle::State_HasFocus ? c.primary
                                                                : c.onSurfaceVariant;
    p.setPen(QPen(edge, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(inner, 2.5, 2.5);
  }
  p.restore();
}

} // namespace

// QProxyStyle takes ownership of the Fusion style and forwards to it whatever is not overridden
// here.
AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const {
  if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
    return kIndicator;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const {
  switch (element) {
  case PE_IndicatorCheckBox:
    paintCheckBox(*painter, *option);
    return;
  case PE_FrameFocusRect:
    // A check box shows its focus on its box; any other control gets the ring.
    if (qobject_cast<const QCheckBox *>(widget))
      return;
    paintFocusRing(*painter, option->rect, 4);
    return;
  default:
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

void paintFocusRing(QPainter &p, const QRectF &rect, qreal radius) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(currentColorScheme().primary, 2));
  p.setBrush(Qt::NoBrush);
  // The inset of 1 is half the pen's width, so the stroke stays inside rect and is not cut off at
  // a widget's edge.
  p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
  p.restore();
}

void paintCurrentRow(QPainter &p, const QStyleOptionViewItem &option) {
  // The row is first inset by 2 at the sides and 1 above and below, so a row 100 by 30 gets a ring
  // 96 by 28 that keeps off the row's edges.
  if (option.state & QStyle::State_HasFocus)
    paintFocusRing(p, QRectF(option.rect).adjusted(2, 1, -2, -1), 8);
}

void setStyleSheetIfChanged(QWidget *widget, const QString &sheet) {
  if (widget->styleSheet() != sheet)
    widget->setStyleSheet(sheet);
}

} // namespace parvel
