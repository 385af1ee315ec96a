/*
 * Paints one page picture at a time on a black ground and turns mouse input into panning, zooming
 * and signals. A new page, fit or size, or the view being shown, leads to refresh(), which asks
 * the shared PageImages for the page, decides whether the answer replaces the picture on screen
 * and prefetches the neighbours; the ready signal calls it again for the current page. Two offsets
 * place the picture: pan_ moves an unzoomed page that is larger than the view, while transform_
 * holds the double-tap zoom and its dragging. A press, its moves and its release share dragged_,
 * which separates taps from drags.
 */
#include "presentation/viewer/paged_image_view.h"

#include "application/viewer/page_images.h"
#include "core/i18n/tr.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/spinner.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace parvel {

DecodeFit decodeFitOf(PagedFit fit) {
  switch (fit) {
  case PagedFit::whole:
    return DecodeFit::inside;
  case PagedFit::width:
    return DecodeFit::width;
  case PagedFit::height:
    return DecodeFit::height;
  }
  return DecodeFit::inside;
}

// The icon's bottom edge lies on the box's centre line and the text starts 8 px below it: in a box
// 240 high the icon spans 80 to 120 and the text starts at 128. The painter's font and pen stay
// changed afterwards, so a caller that goes on painting has to save and restore them.
void paintBrokenPage(QPainter &p, const QRectF &box, const QString &name) {
  const QColor faded(255, 255, 255, 97); // white at 38 %
  const QRectF mark(box.center().x() - 20, box.center().y() - 40, 40, 40);
  paintIcon(p, mark, Icon::brokenImage, faded);
  QFont f = p.font();
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(faded);
  const QString text =
      trf(QStringLiteral("이 페이지를 표시할 수 없습니다\n{name}"), {{QStringLiteral("name"), name}});
  p.drawText(QRectF(box.left() + 8, mark.bottom() + 8, box.width() - 16, 40), Qt::AlignHCenter | Qt::AlignTop,
             text);
}

PagedImageView::PagedImageView(PageImages &images, std::function<QString(int)> nameOf, QWidget *parent)
    : QWidget(parent), images_(images), nameOf_(std::move(nameOf)), spinner_(new Spinner(this, 28)) {
  // Qt does not clear the background for an opaque widget, so paintEvent must fill the whole
  // rectangle itself before anything else.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  elapsed_.start();
  spinner_->hide();
  connect(&images_, &PageImages::ready, this, [this](int page) {
    if (page == page_)
      refresh();
  });
}

// refresh() does nothing while the view is hidden, so a page, fit or size set during that time is
// first asked for here.
void PagedImageView::showEvent(QShowEvent *) {
  refresh();
}

qint64 PagedImageView::nowMs() const {
  return clock ? clock() : elapsed_.elapsed();
}

// Converts logical to device pixels: 400 wide at a ratio of 1.5 gives 600. Each side is at least
// 1, even for a view without a size.
QSize PagedImageView::decodeBox() const {
  const qreal dpr = devicePixelRatioF();
  return QSize(std::max(1, int(width() * dpr)), std::max(1, int(height() * dpr)));
}

void PagedImageView::setPage(int page) {
  if (page == page_)
    return;
  page_ = page;
  // A page that leaves the view loses its zoom.
  transform_ = QTransform();
  pan_ = QPointF();
  // Without this, a tap just before the turn and one just after it could count together as a
  // double tap on the new page.
  lastTapAt_.reset();
  images_.retryBroken(page);
  refresh();
}

void PagedImageView::setFit(PagedFit fit) {
  if (fit == fit_)
    return;
  fit_ = fit;
  transform_ = QTransform();
  pan_ = QPointF();
  refresh();
}

bool PagedImageView::pageReady() const {
  return page_ >= 0 && images_.isReady(page_, decodeBox(), decodeFitOf(fit_));
}

void PagedImageView::refresh() {
  // The pictures are shared with the strip view: hidden behind it, this view
  // asks for none (at its own box it would replace the strip's).
  if (page_ < 0 || width() <= 0 || height() <= 0 || !isVisible())
    return;
  const QSize box = decodeBox();
  const DecodeFit fit = decodeFitOf(fit_);
  const PageImages::Shown s = images_.get(page_, box, fit);
  broken_ = s.broken;
  // True only when the picture on screen was decoded for exactly this page, box and fit. The cache
  // may then offer one of another size, and the test below refuses it.
  const bool shownIsCurrent = shownPage_ == page_ && shownBox_ == box && shownFit_ == fit && !shown_.isNull();
  if (s.broken) {
    shown_ = QImage();
    shownPage_ = page_;
  } else if (!s.image.isNull() && (s.current || !shownIsCurrent)) {
    // The page's own picture, maybe of an earlier size: it stays until the
    // new one comes. One made for this box is never given up for another.
    shown_ = s.image;
    shownPage_ = page_;
    shownBox_ = s.current ? box : QSize();
    shownFit_ = fit;
    natural_ = s.natural.isValid() ? s.natural : s.image.size();
  }
  // Otherwise the previous page's picture stays until this one is ready.
  const bool waiting = !s.broken && !s.current;
  // The spinner shows only when there is nothing to paint; while an older picture is still up, the
  // wait stays invisible.
  spinner_->setVisible(waiting && shown_.isNull());
  spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  // The neighbours decode meanwhile, so a turn shows within one frame.
  images_.prefetch(page_ + 1, box, fit);
  images_.prefetch(page_ - 1, box, fit);
  // The new picture or view size may allow less panning than before, so the old offset is brought
  // back into range before painting.
  clampPan();
  update();
}

// Lays the picture out by its natural size, so a decode at another resolution lands in the same
// place. For a 1000x2000 page in an 800x600 view, whole and height both give 300x600, centred at x
// = 250; width gives 800x1600, starting at y = 0 instead of -500.
QRectF PagedImageView::displayRect() const {
  if (shown_.isNull())
    return QRectF();
  const QSizeF pic = natural_.isValid() ? QSizeF(natural_) : QSizeF(shown_.size());
  if (pic.isEmpty())
    return QRectF();
  const double w = width(), h = height();
  QSizeF size;
  switch (fit_) {
  case PagedFit::whole: {
    const double s = std::min(w / pic.width(), h / pic.height());
    size = pic * s;
    break;
  }
  case PagedFit::width:
    size = QSizeF(w, pic.height() * w / pic.width());
    break;
  case PagedFit::height:
    size = QSizeF(pic.width() * h / pic.height(), h);
    break;
  }
  QPointF topLeft((w - size.width()) / 2, (h - size.height()) / 2);
  // Larger than the screen: it starts at its top (or left) edge and pans.
  if (size.height() > h)
    topLeft.setY(0);
  if (size.width() > w)
    topLeft.setX(0);
  return QRectF(topLeft + pan_, size);
}

void PagedImageView::clampPan() {
  if (shown_.isNull()) {
    pan_ = QPointF();
    return;
  }
  const QPointF saved = pan_;
  pan_ = QPointF();
  const QRectF r = displayRect();
  // Along a side that fits, the lower bound is 0 and the pan is forced to 0, keeping the page
  // centred. A page 1600 high in a view 600 high may pan from -1000 to 0. The bound never exceeds
  // 0, which std::clamp requires.
  const double minX = std::min(0.0, width() - r.width());
  const double minY = std::min(0.0, height() - r.height());
  pan_ = QPointF(std::clamp(saved.x(), minX, 0.0), std::clamp(saved.y(), minY, 0.0));
}

void PagedImageView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (broken_) {
    const QRectF box(0, (height() - 240) / 2.0, width(), 240);
    paintBrokenPage(p, box, nameOf_ ? nameOf_(page_) : QString());
    return;
  }
  if (shown_.isNull())
    return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setTransform(transform_);
  // displayRect() applies the fit and pan meant for the current page, so a picture left over from
  // another page gets its own layout.
  const QRectF target = shownPage_ == page_ ? displayRect() : [&] {
    // The previous page's picture, in whole-page fit, until this one is ready.
    const QSizeF pic(shown_.size());
    const double s = std::min(width() / pic.width(), height() / pic.height());
    const QSizeF size = pic * s;
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  }();
  p.drawImage(target, shown_);
}

void PagedImageView::resizeEvent(QResizeEvent *) {
  refresh();
}

void PagedImageView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return;
  emit pressed();
  pressing_ = true;
  dragged_ = false;
  pressPos_ = event->position();
  lastMove_ = pressPos_;
}

void PagedImageView::mouseMoveEvent(QMouseEvent *event) {
  if (!pressing_)
    return;
  const QPointF pos = event->position();
  // Up to 8 px of movement still counts as a tap. Once passed, dragged_ stays set until the next
  // press, even if the pointer returns to its start.
  if (!dragged_ && QLineF(pressPos_, pos).length() > 8)
    dragged_ = true;
  if (dragged_) {
    const QPointF d = pos - lastMove_;
    if (zoomed()) {
      // The translation is applied after the scale, so the picture follows the pointer one to one:
      // a move of 10 px shifts it by 10, not by 20 at double zoom.
      transform_ = transform_ * QTransform::fromTranslate(d.x(), d.y());
    } else {
      pan_ += d;
      clampPan();
    }
    update();
  }
  lastMove_ = pos;
}

void PagedImageView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !pressing_)
    return;
  pressing_ = false;
  const QPointF pos = event->position();
  if (!dragged_) {
    handleTap(pos);
    return;
  }
  // A sideways swipe over a page that cannot pan sideways turns it.
  const double dx = pos.x() - pressPos_.x();
  // The half pixel absorbs rounding, so a page fitted to the width does not count as wider than
  // the view.
  const bool pansSideways = displayRect().width() > width() + 0.5;
  if (!zoomed() && !pansSideways && std::abs(dx) > kSwipe &&
      std::abs(dx) > std::abs(pos.y() - pressPos_.y())) {
    // Moving left by 120 px gives +1, or -1 when reading right to left. A drag that is mostly
    // vertical or no longer than kSwipe turns nothing.
    const int dir = dx < 0 ? +1 : -1;
    emit swiped(rtl_ ? -dir : dir);
  }
}

void PagedImageView::handleTap(QPointF pos) {
  const qint64 now = nowMs();
  const bool isDouble =
      lastTapAt_ && now - *lastTapAt_ < kDoubleTapMs && QLineF(lastTapPos_, pos).length() < kDoubleTapSlop;
  // A completed double tap clears the time, so a third quick tap starts a new pair. This is stored
  // before tapped is emitted, so that a setPage() called from a connected slot can still clear it.
  lastTapAt_ = isDouble ? std::nullopt : std::optional<qint64>(now);
  lastTapPos_ = pos;
  if (!zoomed()) {
    emit tapped(pos);
    if (isDouble) {
      const double w = width();
      if (w > 0 && pos.x() >= 0.3 * w && pos.x() <= 0.7 * w) {
        // The tapped point stays where it is; the page doubles around it.
        transform_ = QTransform(kZoom, 0, 0, kZoom, -pos.x() * (kZoom - 1), -pos.y() * (kZoom - 1));
        update();
      }
    }
    return;
  }
  // While zoomed, single taps are not reported; a double tap anywhere returns to the unzoomed
  // page.
  if (isDouble) {
    transform_ = QTransform();
    update();
  }
}

void PagedImageView::wheelEvent(QWheelEvent *event) {
  emit wheelTurned(event->angleDelta(), event->pixelDelta());
  event->accept();
}

} // namespace parvel
