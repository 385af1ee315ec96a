#pragma once
// The game pad through SDL2, built into libparvel_gamepad.so: the only code
// that links SDL, so a start maps none of it.

#include "data/platform/gamepad_input.h"

#include <array>

struct _SDL_GameController;

namespace parvel {

// SDL's names of the game-controller buttons, as the indexes SDL gives them.
// Maps the pressed ones to the buttons word.
quint16 buttonsWordFromSdl(const std::array<bool, 21> &pressed);
// SDL's vertical axis grows downwards; the buttons word's convention upwards.
qint16 leftYFromSdl(qint16 sdlY);

// Game controllers through SDL2. A new pad takes the lowest free slot and
// keeps it until it is unplugged, as the four fixed pad slots of other
// platforms do.
class SdlGamepadBackend final : public GamepadBackend {
public:
  ~SdlGamepadBackend() override;
  bool open() override;
  void update() override;
  std::optional<PadState> read(int slot) override;
  QString deviceFolder() const override;

private:
  bool initialised_ = false;
  std::array<_SDL_GameController *, GamepadCore::kSlots> slots_{};
};

} // namespace parvel
