#include "presentation/viewer/webtoon_view.h"

#include "application/viewer/page_images.h"
#include "presentation/viewer/paged_image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace parvel {

WebtoonView::WebtoonView(PageImages &images, int count, std::function<QString(int)> nameOf, QWidget *parent)
    : QWidget(parent), images_(images), count_(count), nameOf_(std::move(nameOf)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  animation_.setEasingCurve(QEasingCurve::Linear);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    const double target = animTotal_ * v.toDouble();
    const double step = target - animated_;
    animated_ = target;
    apply(step);
  });
  connect(&images_, &PageImages::ready, this, [this](int page) {
    // The pictures are shared with the paged view: hidden behind it, this
    // strip asks for none (at its own box it would replace the page's own),
    // but keeps what does not depend on its box (a broken page, a size).
    if (!isVisible()) {
      remember(page, images_.peek(page));
      return;
    }
    // The page at the top keeps its share above the viewport when its height
    // becomes known; a strip shown to its end (a jump to the last page made
    // while heights were still guessed) stays at its end.
    const bool atEnd = endInView() && (index_ > 0 || offset_ > 0);
    const double before = itemHeight(page);
    learnSize(page);
    const double after = itemHeight(page);
    if (page == index_ && before > 0 && after != before)
      offset_ *= after / before;
    if (atEnd && after != before) {
      index_ = count_ - 1;
      offset_ = itemHeight(index_);
    }
    normalize();
    update();
    report();
  });
}

QSize WebtoonView::decodeBox() const {
  const qreal dpr = devicePixelRatioF();
  return QSize(std::max(1, int(width() * dpr)), 1 << 20);
}

void WebtoonView::learnSize(int page) {
  remember(page, images_.get(page, decodeBox(), DecodeFit::width));
}

void WebtoonView::remember(int page, const PageImages::Shown &s) {
  if (s.broken)
    broken_.insert(page, true);
  else if (s.natural.isValid())
    natural_.insert(page, QSizeF(s.natural));
}

double WebtoonView::itemHeight(int i) const {
  if (broken_.value(i))
    return kBrokenHeight;
  const auto it = natural_.constFind(i);
  if (it == natural_.cend() || it->width() <= 0)
    return kPendingHeight;
  return width() * it->height() / it->width();
}

bool WebtoonView::showsBroken(int page) const {
  return broken_.value(page);
}

void WebtoonView::jumpTo(int page, double alignment) {
  finishAnimation();
  index_ = std::clamp(page, 0, std::max(0, count_ - 1));
  offset_ = -alignment * height();
  normalize();
  update();
  report();
}

void WebtoonView::moveBy(double dy, int ms) {
  finishAnimation();
  if (ms <= 1) {
    apply(dy);
    return;
  }
  animTotal_ = dy;
  animated_ = 0.0;
  animation_.setDuration(ms);
  animation_.start();
}

void WebtoonView::finishAnimation() {
  if (animation_.state() != QVariantAnimation::Running)
    return;
  animation_.stop();
  const double rest = animTotal_ - animated_;
  animated_ = animTotal_;
  if (rest != 0.0)
    apply(rest);
}

void WebtoonView::apply(double dy) {
  if (dy == 0.0)
    return;
  offset_ += dy;
  const double refused = normalize();
  update();
  report();
  if (refused > 0)
    emit overscrolled(refused);
}

double WebtoonView::normalize() {
  if (count_ <= 0)
    return 0.0;
  while (offset_ < 0 && index_ > 0) {
    --index_;
    offset_ += itemHeight(index_);
  }
  if (offset_ < 0)
    offset_ = 0;
  while (index_ < count_ - 1 && offset_ >= itemHeight(index_)) {
    offset_ -= itemHeight(index_);
    ++index_;
  }
  // The last page's bottom stays at or below the viewport's bottom.
  const double vh = height();
  double below = -offset_;
  int i = index_;
  while (i < count_ && below < vh) {
    below += itemHeight(i);
    ++i;
  }
  if (i < count_ || below >= vh)
    return 0.0;
  double refused = vh - below;
  // Step back so the strip's end sits at the bottom (or the start at the top).
  double back = refused;
  while (back > 0) {
    if (offset_ >= back) {
      offset_ -= back;
      back = 0;
    } else if (index_ > 0) {
      back -= offset_;
      --index_;
      offset_ = itemHeight(index_);
    } else {
      refused -= back - offset_; // the whole strip is shorter than the viewport
      offset_ = 0;
      back = 0;
    }
  }
  return std::max(0.0, refused);
}

bool WebtoonView::endInView() const {
  const double vh = height();
  double y = -offset_;
  for (int i = index_; i < count_; ++i) {
    y += itemHeight(i);
    if (y > vh + 0.5)
      return false;
  }
  return count_ > 0;
}

QList<StripItemEdge> WebtoonView::visibleItems() const {
  QList<StripItemEdge> out;
  const double vh = std::max(1, height());
  double y = -offset_;
  for (int i = index_; i < count_ && y < vh; ++i) {
    const double h = itemHeight(i);
    out.append(StripItemEdge{i, y / vh, (y + h) / vh});
    y += h;
  }
  return out;
}

void WebtoonView::report() {
  // A strip that is not on screen has nothing to report (its sizes mean nothing yet).
  if (!isVisible() || height() <= 0 || width() <= 0)
    return;
  requestVisible();
  emit positionsChanged(visibleItems());
}

void WebtoonView::requestVisible() {
  if (width() <= 0 || height() <= 0)
    return;
  const QSize box = decodeBox();
  const QList<StripItemEdge> items = visibleItems();
  if (items.isEmpty())
    return;
  for (const StripItemEdge &e : items)
    images_.get(e.index, box, DecodeFit::width);
  // One page either side decodes ahead.
  images_.prefetch(items.last().index + 1, box, DecodeFit::width);
  images_.prefetch(items.last().index + 2, box, DecodeFit::width);
  images_.prefetch(items.first().index - 1, box, DecodeFit::width);
}

bool WebtoonView::visiblePagesReady() const {
  const QSize box = decodeBox();
  for (const StripItemEdge &e : visibleItems())
    if (!images_.isReady(e.index, box, DecodeFit::width))
      return false;
  return true;
}

void WebtoonView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSize box = decodeBox();
  double y = -offset_;
  for (int i = index_; i < count_ && y < height(); ++i) {
    const double h = itemHeight(i);
    const QRectF r(0, y, width(), h);
    const PageImages::Shown s = images_.get(i, box, DecodeFit::width);
    if (s.broken || broken_.value(i)) {
      paintBrokenPage(p, r, nameOf_ ? nameOf_(i) : QString());
    } else if (!s.image.isNull()) {
      p.drawImage(r, s.image);
    } else {
      // Not loaded yet: a quiet ring where the page will be.
      p.setPen(QPen(QColor(200, 200, 200, 140), 3));
      p.drawArc(QRectF(r.center().x() - 14, r.center().y() - 14, 28, 28), 90 * 16, 270 * 16);
    }
    y += h;
  }
}

void WebtoonView::resizeEvent(QResizeEvent *) {
  normalize();
  report();
}

void WebtoonView::showEvent(QShowEvent *) {
  normalize();
  report();
}

void WebtoonView::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton)
    emit pressed();
}

void WebtoonView::wheelEvent(QWheelEvent *event) {
  emit wheelTurned(event->angleDelta(), event->pixelDelta());
  event->accept();
}

} // namespace parvel
