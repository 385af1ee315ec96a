#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace parvel {

// Fires once when a shared task has finished.
class TaskCompletion : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  bool finished = false;

signals:
  void done();
};

namespace detail {
template <typename T> struct SharedTaskState {
  TaskCompletion completion;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
};
} // namespace detail

// One running task whose outcome any number of callers may await, each
// receiving a copy of the same result (or the same exception). The task is
// started at once and runs to its end even when nobody waits.
template <typename T> class SharedTask {
public:
  SharedTask() = default;

  static SharedTask start(QCoro::Task<T> task) {
    SharedTask s;
    s.state_ = std::make_shared<detail::SharedTaskState<T>>();
    drive(s.state_, std::move(task));
    return s;
  }

  bool isValid() const { return state_ != nullptr; }
  bool isFinished() const { return state_ && state_->completion.finished; }

  // The task's result; rethrows its failure.
  QCoro::Task<T> wait() const {
    auto state = state_;
    if (!state->completion.finished)
      co_await qCoro(&state->completion, &TaskCompletion::done);
    if (state->error)
      std::rethrow_exception(state->error);
    // A copy for each waiter: QCoro's return_value moves from an lvalue it
    // is handed, which would leave the next waiter an emptied value.
    if constexpr (!std::is_void_v<T>)
      co_return T(*state->value);
  }

  // Waits at most the given time; false when the task was still running then.
  // A failure of a task that finished in time is rethrown.
  QCoro::Task<bool> waitFor(std::chrono::milliseconds limit) const {
    auto state = state_;
    if (!state->completion.finished) {
      const auto fired = co_await qCoro(&state->completion, &TaskCompletion::done, limit);
      if (!fired && !state->completion.finished)
        co_return false;
    }
    if (state->error)
      std::rethrow_exception(state->error);
    co_return true;
  }

private:
  static QCoro::Task<> drive(std::shared_ptr<detail::SharedTaskState<T>> state, QCoro::Task<T> task) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        state->value = true;
      } else {
        state->value.emplace(co_await std::move(task));
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    state->completion.finished = true;
    emit state->completion.done();
  }

  std::shared_ptr<detail::SharedTaskState<T>> state_;
};

} // namespace parvel
