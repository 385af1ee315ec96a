#pragma once

#include <QProxyStyle>

class QPainter;
class QStyleOptionViewItem;
class QWidget;

namespace parvel {

// Fusion, with what it draws from the palette alone made visible in every
// scheme: the keyboard's focus (a ring in the primary colour) and the check
// box (an outlined box, filled with a check mark when on), both from the
// current colour scheme.
class AppStyle : public QProxyStyle {
public:
  AppStyle();
  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr) const override;
};

// The focus ring inside a rectangle.
void paintFocusRing(QPainter &p, const QRectF &rect, qreal radius = 8);

// For item delegates that paint their rows themselves: the ring around the
// current row while its list has the keyboard focus.
void paintCurrentRow(QPainter &p, const QStyleOptionViewItem &option);

// Sets a widget's own style sheet unless it has that one already: each set
// polishes the widget and everything below it again.
void setStyleSheetIfChanged(QWidget *widget, const QString &sheet);

} // namespace parvel
