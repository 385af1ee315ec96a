/*
 * Paints a progress bar in two modes chosen by the range: a filled part that ends at doneWidth(),
 * or, for an empty range, a segment whose place is computed from clock_. The frames_ timer only
 * asks for repaints, so late ticks skip ahead rather than slow the slide. updateAnimation() runs
 * the timer just while the bar is visible and the range is empty, and has to be called after a
 * change to either.
 */
#include "presentation/ui/linear_progress.h"

#include "presentation/ui/color_scheme.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace parvel {

namespace {

constexpr int kSlideMs = 1500; // one pass of the segment over the track

} // namespace

LinearProgress::LinearProgress(QWidget *parent) : QWidget(parent) {
  // Qt does not clear the background for this widget, so paintEvent() must fill every dirty pixel
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize LinearProgress::sizeHint() const {
  return {160, 4};
}

QSize LinearProgress::minimumSizeHint() const {
  return {16, 2};
}

void LinearProgress::setRange(int minimum, int maximum) {
  // A maximum below the minimum is raised to it, which makes the range empty and the bar
  // indeterminate.
  maximum = std::max(minimum, maximum);
  if (minimum == minimum_ && maximum == maximum_)
    return;
  minimum_ = minimum;
  maximum_ = maximum;
  value_ = std::clamp(value_, minimum_, maximum_);
  updateAnimation();
  update();
}

void LinearProgress::setValue(int value) {
  value = std::clamp(value, minimum_, maximum_);
  if (value == value_)
    return;
  const int before = doneWidth();
  value_ = value;
  const int after = doneWidth();
  if (indeterminate() || before == after)
    return;
  // At width 200 and range 0 to 100, going from 30 to 31 moves the end from 60 to 62 and repaints
  // 2 columns. With a range of 0 to 1000, 300 and 301 both end at 60 and nothing is repainted.
  update(QRect(std::min(before, after), 0, std::abs(after - before), height()));
}

int LinearProgress::doneWidth() const {
  // Widened first, as the span of two ints and its product with the width can overflow an int.
  const qint64 range = qint64(maximum_) - minimum_;
  if (range <= 0)
    return 0;
  return int(width() * (qint64(value_) - minimum_) / range);
}

void LinearProgress::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  updateAnimation();
}

void LinearProgress::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  frames_.stop();
}

void LinearProgress::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
    update();
}

void LinearProgress::updateAnimation() {
  if (isVisible() && indeterminate()) {
    // A timer already running is left alone, since restarting the clock would make the segment
    // jump back to the start.
    if (!frames_.isActive()) {
      clock_.start();
      frames_.start();
    }
  } else {
    frames_.stop();
  }
}

void LinearProgress::paintEvent(QPaintEvent *event) {
  const ColorScheme &scheme = currentColorScheme();
  const QColor fill = isEnabled() ? scheme.primary : scheme.outline;
  QPainter p(this);
  const QRect track = rect();
  if (indeterminate()) {
    p.fillRect(track, scheme.secondaryContainer);
    const double t = double(clock_.isValid() ? clock_.elapsed() % kSlideMs : 0) / kSlideMs;
    const int span = std::max(8, track.width() / 3);
    // The segment starts and ends a pass fully outside the track, so the wrap is not seen: on a
    // track of 300 the span is 100, and left goes from -100 through 100 at half time to nearly
    // 300.
    const int left = int(-span + t * (track.width() + span));
    const QRect segment = QRect(left, track.top(), span, track.height()).intersected(track);
    if (!segment.isEmpty())
      p.fillRect(segment, fill);
    return;
  }
  // Only the dirty part: a step of the bar repaints the strip it moved over.
  const QRect dirty = event->rect();
  const int end = doneWidth();
  // The two parts meet at end without overlap and together cover the whole dirty rect.
  const QRect done = QRect(0, 0, end, track.height()).intersected(dirty);
  const QRect rest = QRect(end, 0, track.width() - end, track.height()).intersected(dirty);
  if (!done.isEmpty())
    p.fillRect(done, fill);
  if (!rest.isEmpty())
    p.fillRect(rest, scheme.secondaryContainer);
}

} // namespace parvel
