#include "application/input/hardware_keyboard.h"

#include "core/util/app_log.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>

namespace parvel {

KeyHandlerRegistration &KeyHandlerRegistration::operator=(KeyHandlerRegistration &&o) noexcept {
  if (this != &o) {
    reset();
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void KeyHandlerRegistration::reset() {
  if (id_ != 0 && QCoreApplication::instance())
    HardwareKeyboard::instance().remove(id_);
  id_ = 0;
}

HardwareKeyboard::HardwareKeyboard(QObject *parent) : QObject(parent) {
  if (parent)
    parent->installEventFilter(this);
}

HardwareKeyboard &HardwareKeyboard::instance() {
  static QPointer<HardwareKeyboard> keyboard;
  if (!keyboard)
    keyboard = new HardwareKeyboard(QCoreApplication::instance());
  return *keyboard;
}

KeyHandlerRegistration HardwareKeyboard::addHandler(Handler handler) {
  const quint64 id = nextId_++;
  handlers_.push_back({id, std::move(handler)});
  return KeyHandlerRegistration(id);
}

void HardwareKeyboard::remove(quint64 id) {
  std::erase_if(handlers_, [id](const Entry &e) { return e.id == id; });
}

bool HardwareKeyboard::dispatch(const HardwareKeyEvent &event) {
  // Handlers may add or remove handlers (a page closing on Escape): walk a
  // snapshot of ids and skip the ones gone meanwhile.
  std::vector<quint64> ids;
  ids.reserve(handlers_.size());
  for (const Entry &e : handlers_)
    ids.push_back(e.id);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const auto found =
        std::find_if(handlers_.begin(), handlers_.end(), [&](const Entry &e) { return e.id == *it; });
    if (found == handlers_.end())
      continue;
    const Handler handler = found->handler; // stays alive if it removes itself
    if (handler(event))
      return true;
  }
  return false;
}

std::optional<HardwareKeyEvent> HardwareKeyboard::translate(const QKeyEvent &event) const {
  const auto key = LogicalKey::fromQtKey(event.key());
  if (!key)
    return std::nullopt;
  HardwareKeyEvent out{.key = *key, .modifiers = event.modifiers()};
  if (event.type() == QEvent::KeyPress) {
    // Some platforms repeat presses without the flag; a press of a held key is a repeat too.
    out.phase = event.isAutoRepeat() || pressed_.contains(key->id) ? KeyPhase::repeat : KeyPhase::down;
    return out;
  }
  // X11 sends each repeat as a release and a press, both flagged: only the press counts.
  if (event.isAutoRepeat() || !pressed_.contains(key->id))
    return std::nullopt;
  out.phase = KeyPhase::up;
  return out;
}

void HardwareKeyboard::releaseAll() {
  const QSet<qint64> held = std::exchange(pressed_, {});
  for (const qint64 id : held)
    dispatch({.phase = KeyPhase::up, .key = LogicalKey::fromId(id), .modifiers = Qt::NoModifier});
}

bool HardwareKeyboard::eventFilter(QObject *watched, QEvent *event) {
  try {
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationStateChange) {
      if (static_cast<QApplicationStateChangeEvent *>(event)->applicationState() != Qt::ApplicationActive &&
          !pressed_.isEmpty())
        releaseAll();
      return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
      return false;
    // Every key event reaches a window first and is then passed on to the
    // focused widget and its parents: look at it once, at the window.
    if (!watched->isWindowType())
      return false;
    const auto e = translate(*static_cast<QKeyEvent *>(event));
    if (!e)
      return false;
    if (e->phase == KeyPhase::down)
      pressed_.insert(e->key.id);
    else if (e->phase == KeyPhase::up)
      pressed_.remove(e->key.id);
    return dispatch(*e);
  } catch (const std::exception &ex) {
    appLogf(QStringLiteral("UNCAUGHT: %1"), ex.what());
  } catch (...) {
    appLog(QStringLiteral("UNCAUGHT: unknown error in a key handler"));
  }
  return false;
}

} // namespace parvel
