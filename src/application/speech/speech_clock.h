#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace parvel {

// Local time and one-shot timers for the speech controller; tests inject a
// clock they move by hand.
class SpeechClock {
public:
  // A pending timer; destroying it cancels the call.
  class Timer {
  public:
    virtual ~Timer() = default;
  };

  virtual ~SpeechClock() = default;
  virtual QDateTime now() const = 0;
  // Calls fn once after delay, on the GUI thread.
  [[nodiscard]] virtual std::unique_ptr<Timer> after(std::chrono::milliseconds delay,
                                                     std::function<void()> fn) = 0;
};

// The system's local time and QTimer.
std::unique_ptr<SpeechClock> systemSpeechClock();

} // namespace parvel
