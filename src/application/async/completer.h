#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace parvel {

// A one-shot result that one coroutine awaits and someone else delivers: a
// dialog's answer, a popped page, a closed sheet. The waiter resumes from the
// event loop, never inside complete(), so the completing code finishes first.
// A completer dropped without an answer gives T{} (none, no, empty), so no
// waiter is left hanging.
template <class T> class Completer {
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
    bool resumeQueued = false;

    void resumeLater() {
      if (!waiter || !value || resumeQueued)
        return;
      resumeQueued = true;
      std::coroutine_handle<> h = waiter;
      auto *app = QCoreApplication::instance();
      if (!app) {
        h.resume();
        return;
      }
      QMetaObject::invokeMethod(
          app, [h] { h.resume(); }, Qt::QueuedConnection);
    }
  };

  // Owned by the delivering side; when the last copy goes, an unanswered
  // state is answered with T{}.
  struct Owner {
    std::shared_ptr<State> state = std::make_shared<State>();
    ~Owner() {
      if (!state->value) {
        state->value.emplace();
        state->resumeLater();
      }
    }
  };

public:
  class Awaiter {
  public:
    explicit Awaiter(std::shared_ptr<State> s) : state_(std::move(s)) {}
    bool await_ready() const noexcept { return state_->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) {
      state_->waiter = h;
      state_->resumeLater();
    }
    T await_resume() { return std::move(*state_->value); }

  private:
    std::shared_ptr<State> state_;
  };

  Completer() : owner_(std::make_shared<Owner>()) {}

  // Delivers the answer; later calls are ignored.
  void complete(T value) const {
    State &s = *owner_->state;
    if (s.value)
      return;
    s.value.emplace(std::move(value));
    s.resumeLater();
  }
  bool isCompleted() const { return owner_->state->value.has_value(); }

  // What the waiting coroutine co_awaits; one waiter per completer.
  Awaiter wait() const { return Awaiter(owner_->state); }

private:
  std::shared_ptr<Owner> owner_;
};

} // namespace parvel
