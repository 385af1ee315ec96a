#pragma once

#include <QObject>
#include <QTimer>

namespace parvel {

// Whether a reading screen's bars are shown, with the timer that hides them
// after opening, the mini controls' expansion and the page-layout hint. Shared
// by the text reader and the image viewer; widgets follow changed().
class ViewerChromeState : public QObject {
  Q_OBJECT
public:
  explicit ViewerChromeState(QObject *parent = nullptr);

  bool visible() const { return visible_; }
  // Shows or hides the bars; the hide timer is left as it is.
  void setVisible(bool visible);
  // Shows the bars and hides them after ms.
  void showFor(int ms);
  // A tap on the page: the hide timer is cancelled and the bars flip.
  void toggleCancellingTimer();
  // Speech or automatic scrolling starts: the bars hide, their timer stops and
  // the mini controls collapse.
  void hideCancellingTimer();
  bool timerActive() const { return timer_.isActive(); }
  void stopTimer() { timer_.stop(); }
  // Tests end a timed state on cue (start(0)) instead of racing a short interval.
  QTimer &timer() { return timer_; }
  QTimer &hintTimerRef() { return hintTimer_; }

  bool miniExpanded() const { return miniExpanded_; }
  void setMiniExpanded(bool expanded);

  // The pop guard: only while the bars are hidden and the mini controls collapsed.
  bool allowsPop() const { return !visible_ && !miniExpanded_; }
  // A refused back: collapses the mini controls, else hides the bars.
  void refusedPop();

  bool hintVisible() const { return hintVisible_; }
  void showHintFor(int ms);

  void stop();

signals:
  void changed();

private:
  bool visible_ = false;
  bool miniExpanded_ = false;
  bool hintVisible_ = false;
  QTimer timer_;
  QTimer hintTimer_;
};

} // namespace parvel
