/*
 * Draws a turning arc, with a timer that runs only between show and hide, so a hidden spinner asks
 * for no repaints.
 */
#include "presentation/ui/spinner.h"

#include <QPainter>

namespace parvel {

Spinner::Spinner(QWidget *parent, int diameter) : QWidget(parent), diameter_(diameter) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 6) % 360;
    update();
  });
}

QSize Spinner::sizeHint() const {
  return {diameter_, diameter_};
}

void Spinner::showEvent(QShowEvent *) {
  timer_.start();
}
void Spinner::hideEvent(QHideEvent *) {
  timer_.stop();
}

void Spinner::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal width = qMax(3.0, diameter_ / 10.0);
  QPen pen(palette().color(QPalette::Highlight), width, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const QRectF box = QRectF(rect()).adjusted(width, width, -width, -width);
  // The arc breathes between a short and a long sweep while it turns.
  const int phase = angle_ % 180;
  // Rises from 40 degrees at phase 0 to 310 at phase 90 and falls back; phase 135 gives 175.
  const int sweep = 40 + (phase < 90 ? phase : 180 - phase) * 3;
  // drawArc counts in sixteenths of a degree, and a falling start angle turns clockwise. Doubling
  // angle_ makes its wrap at 360 two full turns, so nothing jumps.
  p.drawArc(box, -angle_ * 2 * 16, sweep * 16);
}

} // namespace parvel
