/*
 * Translates between Qt key codes and logical ids in both directions. Codes below Qt's special
 * range are handled as characters by changing case, the others through one table searched from the
 * top. Labels come from Qt and are made anew from the id when displayLabel or fromId asks.
 */
#include "application/input/logical_key.h"

#include <QChar>
#include <QKeySequence>

#include <array>
#include <utility>

namespace parvel {

namespace {

// Qt key codes of the keys that type no character, with their logical codes.
constexpr std::array<std::pair<int, int>, 62> kSpecialKeys = {{
    {Qt::Key_Backspace, 0x08},
    {Qt::Key_Tab, 0x09},
    {Qt::Key_Return, 0x0D},
    {Qt::Key_Enter, 0x0D},
    {Qt::Key_Escape, 0x1B},
    {Qt::Key_Delete, 0x7F},
    {Qt::Key_CapsLock, 0x104},
    {Qt::Key_NumLock, 0x10A},
    {Qt::Key_ScrollLock, 0x10C},
    {Qt::Key_Down, 0x301},
    {Qt::Key_Left, 0x302},
    {Qt::Key_Right, 0x303},
    {Qt::Key_Up, 0x304},
    {Qt::Key_End, 0x305},
    {Qt::Key_Home, 0x306},
    {Qt::Key_PageDown, 0x307},
    {Qt::Key_PageUp, 0x308},
    {Qt::Key_Clear, 0x401},
    {Qt::Key_Copy, 0x402},
    {Qt::Key_Cut, 0x404},
    {Qt::Key_Insert, 0x407},
    {Qt::Key_Paste, 0x408},
    {Qt::Key_Redo, 0x409},
    {Qt::Key_Undo, 0x40A},
    {Qt::Key_Cancel, 0x504},
    {Qt::Key_Menu, 0x505},
    {Qt::Key_Execute, 0x506},
    {Qt::Key_Find, 0x507},
    {Qt::Key_Help, 0x508},
    {Qt::Key_Pause, 0x509},
    {Qt::Key_Play, 0x50A},
    {Qt::Key_Select, 0x50C},
    {Qt::Key_ZoomIn, 0x50D},
    {Qt::Key_ZoomOut, 0x50E},
    {Qt::Key_PowerOff, 0x607},
    {Qt::Key_Print, 0x608},
    {Qt::Key_Hibernate, 0x609},
    {Qt::Key_Standby, 0x60A},
    {Qt::Key_WakeUp, 0x60B},
    {Qt::Key_F1, 0x801},
    {Qt::Key_F2, 0x802},
    {Qt::Key_F3, 0x803},
    {Qt::Key_F4, 0x804},
    {Qt::Key_F5, 0x805},
    {Qt::Key_F6, 0x806},
    {Qt::Key_F7, 0x807},
    {Qt::Key_F8, 0x808},
    {Qt::Key_F9, 0x809},
    {Qt::Key_F10, 0x80A},
    {Qt::Key_F11, 0x80B},
    {Qt::Key_F12, 0x80C},
    {Qt::Key_Close, 0xA01},
    {Qt::Key_MediaTogglePlayPause, 0xA05},
    {Qt::Key_MediaStop, 0xA07},
    {Qt::Key_MediaNext, 0xA08},
    {Qt::Key_MediaPrevious, 0xA09},
    {Qt::Key_Save, 0xA0D},
    {Qt::Key_VolumeDown, 0xA0F},
    {Qt::Key_VolumeUp, 0xA10},
    {Qt::Key_VolumeMute, 0xA11},
    {Qt::Key_Open, 0xA0B},
    {Qt::Key_New, 0xA0A},
}};

// Qt's key codes below this value are Unicode characters.
constexpr int kQtSpecialKeyStart = 0x01000000;

// Refuses control characters, surrogates and values past the Unicode range, so such ids never pass
// for a typed key.
bool typesCharacter(char32_t c) {
  return c >= 0x20 && c < 0x110000 && !QChar::isSurrogate(c) && QChar::isPrint(c);
}

QString labelOf(int qtKey) {
  return QKeySequence(qtKey).toString(QKeySequence::NativeText);
}

} // namespace

// Qt::Key_T is 0x54 and becomes id 0x74, while the label is made from the code as given.
// Qt::Key_Down is found in the table and becomes the plane plus 0x301. A special key missing from
// the table, such as a bare Shift, gives none.
std::optional<LogicalKey> LogicalKey::fromQtKey(int qtKey) {
  if (qtKey > 0 && qtKey < kQtSpecialKeyStart) {
    const char32_t c = QChar::toLower(char32_t(qtKey));
    if (!typesCharacter(c))
      return std::nullopt;
    return LogicalKey{qint64(c), labelOf(qtKey)};
  }
  for (const auto &[qt, code] : kSpecialKeys)
    if (qt == qtKey)
      return LogicalKey{kLogicalKeyPlane + code, labelOf(qtKey)};
  return std::nullopt;
}

// Reverses fromQtKey: 0x74 is raised to 0x54 again. It returns 0 for an id that is neither a
// printable character nor in the table.
int LogicalKey::qtKey() const {
  if (id >= 0 && id < kLogicalKeyPlane) {
    if (!typesCharacter(char32_t(id)))
      return 0;
    return int(QChar::toUpper(char32_t(id)));
  }
  // A negative id also gets here, and its negative code matches no table entry.
  const qint64 code = id - kLogicalKeyPlane;
  // The first entry of a code is its own key (Return before Enter).
  for (const auto &[qt, c] : kSpecialKeys)
    if (c == code)
      return qt;
  return 0;
}

QString LogicalKey::displayLabel() const {
  const int qt = qtKey();
  return qt ? labelOf(qt) : label;
}

// The id is kept even when Qt has no key for it, so an unknown stored binding is not lost.
LogicalKey LogicalKey::fromId(qint64 id) {
  LogicalKey k{id, {}};
  if (const int qt = k.qtKey())
    k.label = labelOf(qt);
  return k;
}

} // namespace parvel
