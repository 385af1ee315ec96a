/*
 * Paints a slim position bar and turns left-button presses and drags into seek ratios. It does not
 * move its own thumb when it emits seek(): the thumb follows once setPosition() is called.
 * pressed_ marks a held left button, and dragging_ a press that has moved far enough, which also
 * widens the bar.
 */
#include "presentation/reader/edge_scrubber.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace parvel {

EdgeScrubber::EdgeScrubber(QWidget *parent) : QWidget(parent) {
  setFixedWidth(kWidth);
  setAttribute(Qt::WA_NoSystemBackground);
  setCursor(Qt::PointingHandCursor);
}

void EdgeScrubber::setPosition(qint64 position) {
  if (position_ == position)
    return;
  position_ = position;
  update();
}

void EdgeScrubber::setTotal(qint64 total) {
  total_ = total;
  update();
}

void EdgeScrubber::setColors(QColor track, QColor thumb, QColor tick) {
  track_ = track;
  thumb_ = thumb;
  tick_ = tick;
  update();
}

void EdgeScrubber::setTicks(QList<double> ticks) {
  ticks_ = std::move(ticks);
  update();
}

double EdgeScrubber::progress() const {
  // An unset or negative total counts as no progress, which also avoids dividing by zero.
  return total_ > 0 ? std::clamp(double(position_) / double(total_), 0.0, 1.0) : 0.0;
}

QRectF EdgeScrubber::trackRect() const {
  // The bar widens to the left, since its right edge stays 2 pixels inside the widget: at width 14
  // it starts at x = 9, or at 6 while dragging.
  const double w = dragging_ ? 6.0 : 3.0;
  return QRectF(width() - w - 2.0, 0.0, w, height());
}

QRectF EdgeScrubber::thumbRect() const {
  const QRectF t = trackRect();
  // The thumb travels the height less its own: at height 400, half progress puts its top at (400 -
  // 36) * 0.5 = 182.
  return QRectF(t.x(), (height() - kThumbHeight) * progress(), t.width(), kThumbHeight);
}

void EdgeScrubber::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF track = trackRect();
  p.setBrush(track_);
  p.drawRoundedRect(track, 2, 2);
  if (!ticks_.isEmpty()) {
    p.setPen(QPen(tick_, 2.0));
    for (double t : ticks_) {
      const double y = std::clamp(t, 0.0, 1.0) * height();
      p.drawLine(QPointF(track.x() - 6.0, y), QPointF(track.right() + 1.0, y));
    }
    p.setPen(Qt::NoPen);
  }
  p.setBrush(thumb_);
  p.drawRoundedRect(thumbRect(), 2, 2);
}

void EdgeScrubber::seekAt(double y) {
  if (total_ <= 0 || height() <= 0)
    return;
  // A drag can leave the widget, so y may be negative or beyond the height.
  emit seek(std::clamp(y / height(), 0.0, 1.0));
}

void EdgeScrubber::mousePressEvent(QMouseEvent *event) {
  event->accept();
  if (event->button() != Qt::LeftButton)
    return;
  pressed_ = true;
  pressY_ = event->position().y();
  seekAt(pressY_);
}

void EdgeScrubber::mouseMoveEvent(QMouseEvent *event) {
  event->accept();
  if (!pressed_)
    return;
  const double y = event->position().y();
  // Movement under 2 pixels is still a tap; once a drag has begun, smaller steps seek too.
  if (!dragging_ && std::abs(y - pressY_) < 2.0)
    return;
  if (!dragging_) {
    dragging_ = true;
    update();
  }
  seekAt(y);
}

void EdgeScrubber::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  pressed_ = false;
  if (dragging_) {
    dragging_ = false;
    update();
  }
}

} // namespace parvel
