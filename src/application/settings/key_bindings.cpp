/*
 * Keeps one key per action in an array indexed by KeyAction, beside a table of stored names,
 * default keys and labels in the same order. fromStore lays the stored ids over the defaults, and
 * toMembers writes them back under the same names. actionFor resolves a key to its action, and
 * withKey returns a changed copy.
 */
#include "application/settings/key_bindings.h"

#include "core/i18n/tr.h"

#include <QJsonValue>

#include <cmath>

namespace parvel {

namespace {

struct ActionInfo {
  const char *name;
  qint64 defaultId;
  const char *label; // Korean source text
};

// Rows must stay in KeyAction order because the enum value is the index. Changing a name drops the
// bindings already stored under it.
constexpr std::array<ActionInfo, kKeyActionCount> kActionInfo = {{
    {"prevEpisode", logical_keys::arrowLeft, "이전 화"},
    {"nextEpisode", logical_keys::arrowRight, "다음 화"},
    {"scrollUp", logical_keys::arrowUp, "위로 스크롤 / 이전 페이지"},
    {"scrollDown", logical_keys::arrowDown, "아래로 스크롤 / 다음 페이지"},
    {"pageUp", logical_keys::pageUp, "한 화면 위"},
    {"pageDown", logical_keys::pageDown, "한 화면 아래"},
    {"ttsToggle", 0x74, "읽어주기 재생/일시정지"},
    {"themeNext", 0x6D, "테마 전환"},
}};

} // namespace

QString keyActionName(KeyAction action) {
  return QLatin1String(kActionInfo[std::size_t(action)].name);
}

QString keyActionLabel(KeyAction action) {
  return tr(QString::fromUtf8(kActionInfo[std::size_t(action)].label));
}

const KeyBindings &KeyBindings::defaults() {
  static const KeyBindings d = [] {
    KeyBindings b;
    for (std::size_t i = 0; i < kActionInfo.size(); ++i)
      b.keys_[i] = LogicalKey::fromId(kActionInfo[i].defaultId);
    return b;
  }();
  return d;
}

KeyBindings KeyBindings::fromStore(const std::optional<QJsonObject> &stored) {
  KeyBindings b = defaults();
  if (!stored)
    return b;
  for (std::size_t i = 0; i < kActionInfo.size(); ++i) {
    const QJsonValue v = stored->value(QLatin1String(kActionInfo[i].name));
    // Only numbers are ever written; anything else keeps the default.
    if (!v.isDouble())
      continue;
    const double id = std::trunc(v.toDouble());
    // Keeps the cast below defined, since converting a double outside the qint64 range is
    // undefined behaviour.
    if (!std::isfinite(id) || std::fabs(id) > 9.0e15)
      continue;
    b.keys_[i] = LogicalKey::fromId(qint64(id));
  }
  return b;
}

JsonMembers KeyBindings::toMembers() const {
  JsonMembers m;
  for (std::size_t i = 0; i < kActionInfo.size(); ++i)
    m.append({QLatin1String(kActionInfo[i].name), keys_[i].id});
  return m;
}

QJsonObject KeyBindings::toStore() const {
  return jsonObjectOf(toMembers());
}

std::optional<KeyAction> KeyBindings::actionFor(const LogicalKey &key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i].id == key.id)
      return KeyAction(i);
  return std::nullopt;
}

KeyBindings KeyBindings::withKey(KeyAction action, const LogicalKey &key) const {
  KeyBindings b = *this;
  // From the defaults, giving nextEpisode the left arrow hands the right arrow to prevEpisode. The
  // old key is read from this object, which stays unchanged.
  if (const auto holder = actionFor(key); holder && *holder != action)
    b.keys_[std::size_t(*holder)] = keys_[std::size_t(action)];
  b.keys_[std::size_t(action)] = key;
  return b;
}

} // namespace parvel
