#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace parvel {

// A thin Material linear progress indicator: the track in the secondary
// container colour, the done part in the primary colour; an empty range
// (minimum == maximum) slides a segment along the track.
//
// It paints plain rectangles only. Fusion's bar strokes antialiased lines
// over its whole width, and Qt's raster engine splits a fill that long over
// its thread pool and blocks the GUI thread until those threads have run.
// It is not a QProgressBar either: that one repaints at once on every
// setValue (outside the window's one paint per frame) and formats its text
// each time even when no text is shown. Here a new value only marks the
// strip between the old and the new end dirty, and nothing when the end
// stays on the same pixel.
class LinearProgress : public QWidget {
  Q_OBJECT
public:
  explicit LinearProgress(QWidget *parent = nullptr);

  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  int value() const { return value_; }
  void setRange(int minimum, int maximum);
  void setValue(int value);
  bool isAnimating() const { return frames_.isActive(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  bool indeterminate() const { return maximum_ == minimum_; }
  // Where the done part ends, in pixels from the left.
  int doneWidth() const;
  void updateAnimation();

  int minimum_ = 0;
  int maximum_ = 100;
  int value_ = 0;
  QTimer frames_;
  QElapsedTimer clock_;
};

} // namespace parvel
