#pragma once
// The buttons of a game pad as the readers' input knows them.

#include <array>

namespace parvel {

// Reported in this order.
enum class GamepadButton { dpadUp, dpadDown, dpadLeft, dpadRight, lb, rb, a, b, x, y };

inline constexpr std::array<GamepadButton, 10> kGamepadButtons{
    GamepadButton::dpadUp, GamepadButton::dpadDown, GamepadButton::dpadLeft, GamepadButton::dpadRight,
    GamepadButton::lb,     GamepadButton::rb,       GamepadButton::a,        GamepadButton::b,
    GamepadButton::x,      GamepadButton::y};

} // namespace parvel
