#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

namespace parvel {

// A thin vertical progress bar at the page's right edge: the position in the
// whole text, ticks for search hits, and seeking by tap or vertical drag.
class EdgeScrubber : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 14;
  static constexpr double kThumbHeight = 36.0;

  explicit EdgeScrubber(QWidget *parent = nullptr);

  void setPosition(qint64 position);
  void setTotal(qint64 total);
  void setColors(QColor track, QColor thumb, QColor tick);
  // Ratios of the total, in any order.
  void setTicks(QList<double> ticks);

  double progress() const;
  bool dragging() const { return dragging_; }
  const QList<double> &ticks() const { return ticks_; }
  // Where the bar and its thumb are painted now.
  QRectF trackRect() const;
  QRectF thumbRect() const;

signals:
  // A ratio from 0 to 1.
  void seek(double ratio);

protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  void seekAt(double y);

  qint64 position_ = 0;
  qint64 total_ = 0;
  QColor track_;
  QColor thumb_;
  QColor tick_ = QColor::fromRgba(0xCCFFB300);
  QList<double> ticks_;
  bool pressed_ = false;
  bool dragging_ = false;
  double pressY_ = 0.0;
};

} // namespace parvel
