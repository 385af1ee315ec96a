#pragma once

#include "application/input/logical_key.h"
#include "core/util/ordered_json.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>

namespace parvel {

// The rebindable keyboard actions of the reader and the image viewer, in order.
enum class KeyAction {
  prevEpisode,
  nextEpisode,
  scrollUp,
  scrollDown,
  pageUp,
  pageDown,
  ttsToggle,
  themeNext
};

inline constexpr int kKeyActionCount = 8;
inline constexpr std::array<KeyAction, kKeyActionCount> kKeyActions = {
    KeyAction::prevEpisode, KeyAction::nextEpisode, KeyAction::scrollUp,  KeyAction::scrollDown,
    KeyAction::pageUp,      KeyAction::pageDown,    KeyAction::ttsToggle, KeyAction::themeNext};

QString keyActionName(KeyAction action); // "prevEpisode", ... (the stored member name)
// The user label, translated.
QString keyActionLabel(KeyAction action);

// One key per action, always all eight in KeyAction order. Stored whole under
// "keys" as {action name: key id}.
class KeyBindings {
public:
  // The constant defaults.
  static const KeyBindings &defaults();
  // Missing or null members keep their default; other members are ignored.
  static KeyBindings fromStore(const std::optional<QJsonObject> &stored);
  QJsonObject toStore() const;
  // The stored members, in KeyAction order.
  JsonMembers toMembers() const;

  const LogicalKey &keyOf(KeyAction action) const { return keys_[std::size_t(action)]; }
  // The first action (in KeyAction order) bound to a key with that id.
  std::optional<KeyAction> actionFor(const LogicalKey &key) const;
  // Binds key to action; the action that held the key takes action's old key,
  // so no two actions share a key afterwards.
  KeyBindings withKey(KeyAction action, const LogicalKey &key) const;

private:
  std::array<LogicalKey, kKeyActionCount> keys_;
};

} // namespace parvel
