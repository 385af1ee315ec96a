#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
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

// Keeps the event loop running for a while (timers, sockets).
inline void spin(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

} // namespace parvel::test
