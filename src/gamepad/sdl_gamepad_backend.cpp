/*
 * Polls game controllers through SDL. After a successful open(), each update() refreshes the pads'
 * state and matches the slots to what is plugged in, and read() turns one slot's pad into a
 * PadState. The slots own their open controllers, and a null slot is free.
 */
#include "gamepad/sdl_gamepad_backend.h"

#include <SDL.h>

namespace parvel {

namespace {

struct Mapping {
  SDL_GameControllerButton sdl;
  quint16 bit;
};

// The buttons word holds all sixteen bits, also those nobody reports.
constexpr Mapping kMappings[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
    {SDL_CONTROLLER_BUTTON_START, 0x0010},
    {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
    {SDL_CONTROLLER_BUTTON_A, 0x1000},
    {SDL_CONTROLLER_BUTTON_B, 0x2000},
    {SDL_CONTROLLER_BUTTON_X, 0x4000},
    {SDL_CONTROLLER_BUTTON_Y, 0x8000},
};

// read() fills one entry per SDL button, so an SDL with more buttons must stop the build rather
// than write past the array.
static_assert(SDL_CONTROLLER_BUTTON_MAX <= 21, "the pressed table is too small");

} // namespace

// Up and A held together give 0x0001 | 0x1000 = 0x1001; a pressed button without a row in the
// table is dropped.
quint16 buttonsWordFromSdl(const std::array<bool, 21> &pressed) {
  quint16 word = 0;
  for (const Mapping &m : kMappings)
    if (pressed[size_t(m.sdl)])
      word |= m.bit;
  return word;
}

// Negating -32768 gives 32768, one more than qint16 holds, so a stick pushed fully up is clamped
// to 32767.
qint16 leftYFromSdl(qint16 sdlY) {
  return sdlY == -32768 ? qint16(32767) : qint16(-sdlY);
}

// Controllers are closed while the subsystem that owns their devices is still running.
SdlGamepadBackend::~SdlGamepadBackend() {
  for (SDL_GameController *&c : slots_)
    if (c)
      SDL_GameControllerClose(std::exchange(c, nullptr));
  if (initialised_)
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool SdlGamepadBackend::open() {
  if (initialised_)
    return true;
  // The poll reads states itself: no signal handlers, no queued events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    return false;
  SDL_GameControllerEventState(SDL_IGNORE);
  SDL_JoystickEventState(SDL_IGNORE);
  initialised_ = true;
  return true;
}

void SdlGamepadBackend::update() {
  if (!initialised_)
    return;
  SDL_GameControllerUpdate(); // also finds pads that were plugged in
  // Unplugged pads go first, so their slots are free for new ones in this same pass.
  for (SDL_GameController *&c : slots_)
    if (c && !SDL_GameControllerGetAttached(c))
      SDL_GameControllerClose(std::exchange(c, nullptr));
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i))
      continue;
    // The index i can shift as pads come and go; the instance id stays with a pad while it is
    // plugged in.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    bool known = false;
    for (SDL_GameController *c : slots_)
      known = known || (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id);
    if (known)
      continue;
    for (SDL_GameController *&c : slots_) {
      if (!c) {
        // A failed open leaves the slot null, and the next update tries again. With no free slot
        // the pad is passed over.
        c = SDL_GameControllerOpen(i);
        break;
      }
    }
  }
}

std::optional<PadState> SdlGamepadBackend::read(int slot) {
  if (slot < 0 || slot >= int(slots_.size()) || !slots_[size_t(slot)])
    return std::nullopt;
  SDL_GameController *c = slots_[size_t(slot)];
  // A pad pulled out since the last update still holds its slot.
  if (!SDL_GameControllerGetAttached(c))
    return std::nullopt;
  std::array<bool, 21> pressed{};
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    pressed[size_t(b)] = SDL_GameControllerGetButton(c, SDL_GameControllerButton(b)) != 0;
  return PadState{buttonsWordFromSdl(pressed),
                  leftYFromSdl(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY))};
}

QString SdlGamepadBackend::deviceFolder() const {
  // Where the kernel makes the event nodes SDL reads pads from.
  return QStringLiteral("/dev/input");
}

} // namespace parvel
