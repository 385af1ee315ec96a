#pragma once
// What a game pad's state means to the application, free of any device
// library: which buttons changed, the left stick's vertical value, and letting
// go of everything when input stops counting.

#include "domain/input/gamepad_button.h"

#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

namespace parvel {

// The button's bit in the buttons word (the XInput layout).
quint16 gamepadButtonBit(GamepadButton button);

// One reading of a pad: the buttons word and the left stick's vertical axis,
// positive when pushed up.
struct PadState {
  quint16 buttons = 0;
  qint16 leftY = 0;
};

// The left stick's value from -1 to 1: 0 inside the dead zone, rescaled
// beyond it so that the live range maps to 0..1.
double gamepadStickValue(qint16 leftY);

class GamepadCore {
public:
  using ButtonFn = std::function<void(GamepadButton, bool pressed)>;
  using StickFn = std::function<void(double)>;
  // Reads the pad in the given slot (0 to 3); none when no pad answers there.
  using ReadSlot = std::function<std::optional<PadState>(int slot)>;
  static constexpr int kSlots = 4;

  // One poll. Input counts only while the application is in front; without
  // it, or without a pad, everything held is let go.
  void tick(bool foreground, const ReadSlot &read, const ButtonFn &onButton, const StickFn &onStick);
  // Reports every held button as released and centres the stick.
  void releaseHeld(const ButtonFn &onButton, const StickFn &onStick);

  quint16 heldMask() const { return held_; }
  double lastStick() const { return lastStick_; }
  int padSlot() const { return slot_; }

private:
  quint16 held_ = 0;
  double lastStick_ = 0.0;
  int slot_ = -1;
};

} // namespace parvel
