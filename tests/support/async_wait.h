#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace parvel::test {

// Runs the event loop until the task has finished and hands back its result or
// rethrows its failure. A task that does not finish in time ends the program:
// it still refers to the caller's frame, so there is no safe way back.
template <typename T>
T wait(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  auto driver = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>)
        co_await std::move(task);
      else
        value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = driver();
  if (!done) {
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (!done)
    qFatal("test: a task did not finish in time");
  if (error)
    std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>)
    return std::move(*value);
}

// Runs the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()> &cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QDeadlineTimer deadline(limit);
  while (!cond()) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs the event loop until everything queued on this thread before the call
// has run: a marker queued now runs after it (one queue, first in, first
// out). What that work queues in turn comes after the marker; each further
// round takes one more such step.
inline bool drainQueue(int rounds = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (int i = 0; i < rounds; ++i) {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    if (!waitUntil([&] { return *reached; }, limit))
      return false;
  }
  return true;
}

// Runs the event loop until a timer of `interval` started before this call has
// fired, when it is a timer of this thread (a debounce, a long press, a
// poll): a precise timer started now runs out after it, even with the slack
// Qt allows a coarse one, and timers fire in the order they run out. For a
// check that such a timer did nothing, and for a gap between inputs.
inline void waitPast(std::chrono::milliseconds interval) {
  QEventLoop loop;
  QTimer after;
  after.setTimerType(Qt::PreciseTimer);
  after.setSingleShot(true);
  QObject::connect(&after, &QTimer::timeout, &loop, &QEventLoop::quit);
  after.start(interval + interval / 20 + std::chrono::milliseconds(1));
  loop.exec();
}

// Runs the event loop until the global thread pool has no job left, then
// until what the jobs queued here (their answers) has run.
inline bool drainJobs(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (!waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, limit))
    return false;
  return drainQueue(1, limit);
}

} // namespace parvel::test
