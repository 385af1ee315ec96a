#pragma once
// The webtoon display: every page at the strip's width, one under the other.
// The scroll state is one anchor (the item at the top of the viewport and how
// far into it the top lies), so pages above that change their height once
// loaded never move what is on screen, and a jump costs nothing. It scrolls
// only when told to (wheel, keys, stick, page actions) and reports the
// visible items' edges as fractions of the viewport height.

#include "application/viewer/image_viewer_state.h"
#include "application/viewer/page_images.h"

#include <QHash>
#include <QList>
#include <QSizeF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace parvel {

class WebtoonView : public QWidget {
  Q_OBJECT
public:
  static constexpr double kPendingHeight = 400.0;
  static constexpr double kBrokenHeight = 240.0;

  WebtoonView(PageImages &images, int count, std::function<QString(int)> nameOf, QWidget *parent = nullptr);

  // Puts item `page` at the top, shifted by alignment × the viewport height
  // (a negative alignment puts that share above the top).
  void jumpTo(int page, double alignment);
  // Moves the strip by dy logical pixels (positive toward later pages) over
  // ms; a new move first completes the one running.
  void moveBy(double dy, int ms);
  void finishAnimation();
  bool animating() const { return animation_.state() == QVariantAnimation::Running; }

  int anchorIndex() const { return index_; }
  double anchorOffset() const { return offset_; }
  double itemHeight(int i) const;
  QList<StripItemEdge> visibleItems() const;
  // Whether every visible page shows its own picture (or its broken mark).
  bool visiblePagesReady() const;
  bool showsBroken(int page) const;

signals:
  void positionsChanged(const QList<StripItemEdge> &items);
  // A move that met the end of the strip: the distance it could not go.
  void overscrolled(double dy);
  void pressed();
  void wheelTurned(QPoint angleDelta, QPoint pixelDelta);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

private:
  void apply(double dy);
  // Keeps the anchor inside the strip; returns the distance refused at the end.
  double normalize();
  bool endInView() const;
  void report();
  void requestVisible();
  QSize decodeBox() const;
  void learnSize(int page);
  void remember(int page, const PageImages::Shown &shown);

  PageImages &images_;
  int count_;
  std::function<QString(int)> nameOf_;
  int index_ = 0;
  double offset_ = 0.0;
  QHash<int, QSizeF> natural_;
  QHash<int, bool> broken_;
  QVariantAnimation animation_;
  double animated_ = 0.0; // distance of the running animation applied so far
  double animTotal_ = 0.0;
};

} // namespace parvel
