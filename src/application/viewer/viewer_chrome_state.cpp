/*
 * Holds three display flags and two single-shot timers that turn the bars and the hint off again.
 * The setters emit changed() even when the value stays the same, so listeners must cope with
 * repeats.
 */
#include "application/viewer/viewer_chrome_state.h"

namespace parvel {

ViewerChromeState::ViewerChromeState(QObject *parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { setVisible(false); });
  hintTimer_.setSingleShot(true);
  connect(&hintTimer_, &QTimer::timeout, this, [this] {
    hintVisible_ = false;
    emit changed();
  });
}

void ViewerChromeState::setVisible(bool visible) {
  visible_ = visible;
  emit changed();
}

void ViewerChromeState::showFor(int ms) {
  // Starting a running timer restarts it, so the latest ms counts.
  timer_.start(ms);
  setVisible(true);
}

void ViewerChromeState::toggleCancellingTimer() {
  timer_.stop();
  setVisible(!visible_);
}

void ViewerChromeState::hideCancellingTimer() {
  timer_.stop();
  visible_ = false;
  miniExpanded_ = false;
  emit changed();
}

void ViewerChromeState::setMiniExpanded(bool expanded) {
  miniExpanded_ = expanded;
  emit changed();
}

void ViewerChromeState::refusedPop() {
  if (miniExpanded_)
    setMiniExpanded(false);
  else
    setVisible(false);
}

void ViewerChromeState::showHintFor(int ms) {
  hintVisible_ = true;
  hintTimer_.start(ms);
  emit changed();
}

// The flags stay as they are: a bar or hint still shown no longer hides by itself.
void ViewerChromeState::stop() {
  timer_.stop();
  hintTimer_.stop();
}

} // namespace parvel
