#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <utility>

namespace parvel {

// Logs a failure that nobody awaited: "UNCAUGHT: ", the error's text, a line
// break, what is known of where it came from, and a line break.
void reportUncaught(std::exception_ptr error);

// Runs fn and reports anything it throws instead of letting it escape a slot,
// a timer or an event handler.
template <class Fn> void guarded(Fn &&fn) noexcept {
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    reportUncaught(std::current_exception());
  }
}

namespace detail {
template <class T> QCoro::Task<> spawnRunner(QCoro::Task<T> task) {
  try {
    co_await task;
  } catch (...) {
    reportUncaught(std::current_exception());
  }
}
} // namespace detail

// Fire-and-forget: the task runs on; a failure ends in the application log.
template <class T> void spawn(QCoro::Task<T> &&task) {
  detail::spawnRunner(std::move(task));
}

} // namespace parvel
