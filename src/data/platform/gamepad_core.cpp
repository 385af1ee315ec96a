/*
 * Turns polled pad readings into change reports. Each tick settles on a slot, compares its reading
 * with the state last reported and calls back only for differences. Losing the foreground or the
 * pad goes through releaseHeld(), so that earlier presses do not stay down.
 */
#include "data/platform/gamepad_core.h"

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {
constexpr double kDeadZone = 7849.0 / 32767.0; // XInput's left-stick dead zone
constexpr double kStickStep = 0.02;
} // namespace

quint16 gamepadButtonBit(GamepadButton button) {
  switch (button) {
  case GamepadButton::dpadUp:
    return 0x0001;
  case GamepadButton::dpadDown:
    return 0x0002;
  case GamepadButton::dpadLeft:
    return 0x0004;
  case GamepadButton::dpadRight:
    return 0x0008;
  case GamepadButton::lb:
    return 0x0100;
  case GamepadButton::rb:
    return 0x0200;
  case GamepadButton::a:
    return 0x1000;
  case GamepadButton::b:
    return 0x2000;
  case GamepadButton::x:
    return 0x4000;
  case GamepadButton::y:
    return 0x8000;
  }
  return 0;
}

double gamepadStickValue(qint16 leftY) {
  const double v = std::clamp(leftY / 32767.0, -1.0, 1.0);
  // Subtracting the dead zone makes the value grow from 0 at its edge instead of jumping: 16384
  // gives about 0.5, then (0.5 - 0.24) / 0.76, about 0.34.
  if (v == 0.0 || std::abs(v) < kDeadZone)
    return 0.0;
  return (v - std::copysign(kDeadZone, v)) / (1.0 - kDeadZone);
}

void GamepadCore::releaseHeld(const ButtonFn &onButton, const StickFn &onStick) {
  if (held_ != 0) {
    // Cleared before the callbacks, so one that calls back into here finds nothing left to
    // release.
    const quint16 was = held_;
    held_ = 0;
    for (GamepadButton b : kGamepadButtons)
      if ((was & gamepadButtonBit(b)) && onButton)
        onButton(b, false);
  }
  if (lastStick_ != 0.0) {
    lastStick_ = 0.0;
    if (onStick)
      onStick(0.0);
  }
}

void GamepadCore::tick(bool foreground, const ReadSlot &read, const ButtonFn &onButton,
                       const StickFn &onStick) {
  if (!foreground) {
    releaseHeld(onButton, onStick);
    return;
  }
  // The current slot is kept while it answers, even if a pad appears in a lower one.
  std::optional<PadState> pad = slot_ >= 0 ? read(slot_) : std::nullopt;
  if (!pad) {
    slot_ = -1;
    for (int s = 0; s < kSlots && !pad; ++s)
      if ((pad = read(s)))
        slot_ = s;
    if (!pad) {
      releaseHeld(onButton, onStick);
      return;
    }
  }

  const quint16 now = pad->buttons;
  if (now != held_) {
    const quint16 was = held_;
    held_ = now; // set first: a callback may look at the mask
    for (GamepadButton b : kGamepadButtons) {
      const quint16 bit = gamepadButtonBit(b);
      if ((was & bit) != (now & bit) && onButton)
        onButton(b, (now & bit) != 0);
    }
  }

  const double value = gamepadStickValue(pad->leftY);
  // Measured from the last reported value, so slow drift still adds up to a report. A return to
  // zero is reported however small: 0.015 to 0 is below the step but must not leave the stick off
  // centre.
  if (std::abs(value - lastStick_) > kStickStep || (value == 0.0 && lastStick_ != 0.0)) {
    lastStick_ = value;
    if (onStick)
      onStick(value);
  }
}

} // namespace parvel
