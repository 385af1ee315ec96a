#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

namespace parvel {

// A thin Material linear progress indicator: the track in the secondary
// container colour, the done part in the primary colour; an empty range
// slides a segment along the track.
//
// It paints plain rectangles only. The style's bar strokes antialiased lines
// over its whole width, and Qt's raster engine splits a fill that long over
// its thread pool and blocks the GUI thread until those threads have run, on
// every step of the bar: on a loaded machine that wait is a visible stall.
class LinearProgress : public QProgressBar {
  Q_OBJECT
public:
  explicit LinearProgress(QWidget *parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  bool indeterminate() const { return maximum() == minimum(); }
  void updateAnimation();

  QTimer frames_;
  QElapsedTimer clock_;
};

} // namespace parvel
