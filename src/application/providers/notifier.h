#pragma once

#include <QObject>

#include <concepts>

#include <utility>

namespace parvel {

// The signal side of every notifier; templates cannot carry signals themselves.
class NotifierBase : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

signals:
  void changed();
};

// A notifier holds one immutable state value and says when it was replaced.
template <class S> class StateNotifier : public NotifierBase {
public:
  explicit StateNotifier(S initial, QObject *parent = nullptr)
      : NotifierBase(parent), state_(std::move(initial)) {}
  const S &state() const { return state_; }

protected:
  // Replaces the state; listeners hear of it only when it differs.
  void setState(S next) {
    if constexpr (std::equality_comparable<S>) {
      if (next == state_)
        return;
    }
    state_ = std::move(next);
    emit changed();
  }

private:
  S state_;
};

} // namespace parvel
