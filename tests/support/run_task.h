#pragma once
// Runs a coroutine task to its end inside a test, spinning the event loop, and
// hands back its value or rethrows its failure. A task that does not end in
// time fails the test with std::runtime_error.

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>

#include <exception>
#include <optional>
#include <stdexcept>

namespace parvel::test {

template <class T> T runTask(QCoro::Task<T> task, int timeoutMs = 5000) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  bool done = false;
  auto runner = [](QCoro::Task<T> t, auto &value, std::exception_ptr &error, bool &done) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await t;
        value.emplace(true);
      } else {
        value.emplace(co_await t);
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  runner(std::move(task), value, error, done);
  if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
    throw std::runtime_error("task did not end in time");
  if (error)
    std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>)
    return std::move(*value);
}

} // namespace parvel::test
