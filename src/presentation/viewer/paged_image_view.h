#pragma once
// The paged display: one page per screen in its fit, with a double-tap zoom
// in its middle band, panning of a page larger than the screen and a sideways
// swipe. Pages turn through the screen (tap zones, wheel, keys); this view
// shows the page it is given and reports presses, taps, swipes and the wheel.

#include "application/viewer/image_viewer_state.h"
#include "application/viewer/page_decode.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <optional>

namespace parvel {

class PageImages;
class Spinner;

DecodeFit decodeFitOf(PagedFit fit);

// The mark of a page that cannot be shown: a broken-image icon over the
// message with the page's name, centred in the box.
void paintBrokenPage(QPainter &p, const QRectF &box, const QString &name);

class PagedImageView : public QWidget {
  Q_OBJECT
public:
  static constexpr qint64 kDoubleTapMs = 250;
  static constexpr double kDoubleTapSlop = 64.0;
  static constexpr double kZoom = 2.0;
  static constexpr double kSwipe = 80.0;

  PagedImageView(PageImages &images, std::function<QString(int)> nameOf, QWidget *parent = nullptr);

  void setPage(int page);
  void setFit(PagedFit fit);
  void setRtl(bool rtl) { rtl_ = rtl; }
  int page() const { return page_; }
  PagedFit fit() const { return fit_; }
  bool zoomed() const { return !transform_.isIdentity(); }
  const QTransform &transform() const { return transform_; }
  // The page's picture on screen, in view coordinates (before the zoom).
  QRectF displayRect() const;
  // The picture painted now: the page's own, or the previous one while it decodes.
  const QImage &shownImage() const { return shown_; }
  int shownPage() const { return shownPage_; }
  bool showsBroken() const { return broken_; }
  bool pageReady() const;
  // The device-pixel box pages are decoded for.
  QSize decodeBox() const;
  // Tests drive the double-tap clock.
  std::function<qint64()> clock;

signals:
  void pressed();
  // A tap on a page that is not zoomed (view coordinates).
  void tapped(QPointF pos);
  // A sideways swipe: +1 toward later pages, −1 toward earlier ones.
  void swiped(int dir);
  void wheelTurned(QPoint angleDelta, QPoint pixelDelta);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

private:
  void refresh();
  void handleTap(QPointF pos);
  qint64 nowMs() const;
  void clampPan();

  PageImages &images_;
  std::function<QString(int)> nameOf_;
  Spinner *spinner_;
  int page_ = -1;
  PagedFit fit_ = PagedFit::whole;
  bool rtl_ = false;
  QImage shown_;
  int shownPage_ = -1;
  // The box and fit shown_ was decoded for; empty when it is of another size.
  QSize shownBox_;
  DecodeFit shownFit_ = DecodeFit::inside;
  QSize natural_;
  bool broken_ = false;
  QTransform transform_;
  QPointF pan_;
  std::optional<qint64> lastTapAt_;
  QPointF lastTapPos_;
  QPointF pressPos_;
  QPointF lastMove_;
  bool pressing_ = false;
  bool dragged_ = false;
  QElapsedTimer elapsed_;
};

} // namespace parvel
