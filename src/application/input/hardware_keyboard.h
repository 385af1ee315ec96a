#pragma once

#include "application/input/logical_key.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <vector>

class QKeyEvent;

namespace parvel {

enum class KeyPhase { down, repeat, up };

struct HardwareKeyEvent {
  KeyPhase phase = KeyPhase::down;
  LogicalKey key;
  Qt::KeyboardModifiers modifiers;
};

class HardwareKeyboard;

// Keeps a handler on the stack until it is destroyed or reset.
class KeyHandlerRegistration {
public:
  KeyHandlerRegistration() = default;
  KeyHandlerRegistration(KeyHandlerRegistration &&o) noexcept : id_(std::exchange(o.id_, 0)) {}
  KeyHandlerRegistration &operator=(KeyHandlerRegistration &&o) noexcept;
  ~KeyHandlerRegistration() { reset(); }
  void reset();
  explicit operator bool() const { return id_ != 0; }

private:
  friend class HardwareKeyboard;
  explicit KeyHandlerRegistration(quint64 id) : id_(id) {}
  quint64 id_ = 0;
};

// The one application-wide keyboard handler stack. Installed as an event filter
// on the application, it sees every key event at the window, before the focused
// widget: down, repeat (a held key, from QKeyEvent::isAutoRepeat) and up, with
// the held modifiers. Handlers are asked newest first; one that answers true
// stops the event. When the application loses the keyboard, every held key gets
// an up event, so a held key never keeps scrolling. GUI thread only.
class HardwareKeyboard : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<bool(const HardwareKeyEvent &)>;

  // Created and installed on first use; needs a QCoreApplication.
  static HardwareKeyboard &instance();

  [[nodiscard]] KeyHandlerRegistration addHandler(Handler handler);
  // Delivers an event to the handlers; true when one took it.
  bool dispatch(const HardwareKeyEvent &event);
  // Keys down now, by logical id.
  const QSet<qint64> &pressed() const { return pressed_; }

  // The event a Qt key event stands for, or none (a bare modifier, a key
  // without a logical id, the release half of an auto-repeat pair).
  std::optional<HardwareKeyEvent> translate(const QKeyEvent &event) const;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  explicit HardwareKeyboard(QObject *parent);
  void releaseAll();
  void remove(quint64 id);

  struct Entry {
    quint64 id;
    Handler handler;
  };
  std::vector<Entry> handlers_;
  QSet<qint64> pressed_;
  quint64 nextId_ = 1;
  friend class KeyHandlerRegistration;
};

} // namespace parvel
