#pragma once
// A recognition job's clock for tests: records every wait; while held, a wait
// lasts until the test releases it.

#include "application/async/completer.h"
#include "application/ocr/ocr_job.h"

#include <QList>

#include <chrono>
#include <deque>

namespace parvel::test {

struct ManualOcrClock : OcrClock {
  QList<std::chrono::milliseconds> waits;
  bool hold = false;
  std::deque<Completer<bool>> pending;

  QCoro::Task<> sleep(std::chrono::milliseconds d) override {
    waits.append(d);
    if (!hold)
      co_return;
    Completer<bool> c;
    pending.push_back(c);
    co_await c.wait();
  }
  void releaseOne() {
    if (pending.empty())
      return;
    Completer<bool> c = pending.front();
    pending.pop_front();
    c.complete(true);
  }
  void releaseAll() {
    hold = false;
    while (!pending.empty())
      releaseOne();
  }
};

} // namespace parvel::test
