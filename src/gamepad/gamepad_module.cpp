// The entry point of libparvel_gamepad.so.
#include "gamepad/sdl_gamepad_backend.h"

extern "C" Q_DECL_EXPORT parvel::GamepadBackend *parvel_create_gamepad_backend_v2() {
  return new parvel::SdlGamepadBackend();
}
