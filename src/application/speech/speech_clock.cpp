/*
 * Gives speech its real clock: the current local time and single-shot timers built on QTimer. Each
 * timer owns its QTimer, so dropping the returned pointer is what cancels a pending call.
 */
#include "application/speech/speech_clock.h"

#include <QTimer>

namespace parvel {

namespace {

class QtTimer : public SpeechClock::Timer {
public:
  QtTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    timer_.setSingleShot(true);
    // Qt keeps such timers only to whole seconds, which suits delays of minutes, not short ones.
    timer_.setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [fn = std::move(fn)] { fn(); });
    timer_.start(delay);
  }

private:
  QTimer timer_;
};

class SystemClock : public SpeechClock {
public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  std::unique_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    return std::make_unique<QtTimer>(delay, std::move(fn));
  }
};

} // namespace

std::unique_ptr<SpeechClock> systemSpeechClock() {
  return std::make_unique<SystemClock>();
}

} // namespace parvel
