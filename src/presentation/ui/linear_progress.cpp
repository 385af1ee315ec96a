#include "presentation/ui/linear_progress.h"

#include "presentation/ui/color_scheme.h"

#include <QPainter>

#include <algorithm>

namespace parvel {

namespace {

constexpr int kSlideMs = 1500; // one pass of the segment over the track

} // namespace

LinearProgress::LinearProgress(QWidget *parent) : QProgressBar(parent) {
  setTextVisible(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  // The range decides whether the segment slides.
  connect(this, &QProgressBar::valueChanged, this, [this] { updateAnimation(); });
}

QSize LinearProgress::sizeHint() const {
  return {160, 4};
}

QSize LinearProgress::minimumSizeHint() const {
  return {16, 2};
}

void LinearProgress::showEvent(QShowEvent *event) {
  QProgressBar::showEvent(event);
  updateAnimation();
}

void LinearProgress::hideEvent(QHideEvent *event) {
  QProgressBar::hideEvent(event);
  frames_.stop();
}

void LinearProgress::updateAnimation() {
  if (isVisible() && indeterminate()) {
    if (!frames_.isActive()) {
      clock_.start();
      frames_.start();
    }
  } else {
    frames_.stop();
  }
}

void LinearProgress::paintEvent(QPaintEvent *) {
  // setRange has no signal: the first frame in a new range starts or stops the slide.
  if (indeterminate() != frames_.isActive())
    updateAnimation();
  const ColorScheme &scheme = currentColorScheme();
  QPainter p(this);
  const QRect track = rect();
  p.fillRect(track, scheme.secondaryContainer);
  QRect done = track;
  if (indeterminate()) {
    const double t = double(clock_.isValid() ? clock_.elapsed() % kSlideMs : 0) / kSlideMs;
    const int span = std::max(8, track.width() / 3);
    const int left = int(-span + t * (track.width() + span));
    done = QRect(left, track.top(), span, track.height()).intersected(track);
  } else {
    const qint64 range = qint64(maximum()) - minimum();
    const qint64 at = std::clamp<qint64>(qint64(value()) - minimum(), 0, range);
    done.setWidth(int(track.width() * at / range));
  }
  if (!done.isEmpty())
    p.fillRect(done, isEnabled() ? scheme.primary : scheme.outline);
}

} // namespace parvel
