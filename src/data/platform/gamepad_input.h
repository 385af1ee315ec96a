#pragma once

#include "data/platform/gamepad_core.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvel {

// A source of game-pad readings in four fixed slots.
class GamepadBackend {
public:
  virtual ~GamepadBackend() = default;
  // Prepares the device library; false when there is none. Called until it succeeds.
  virtual bool open() = 0;
  // Once per poll, before the slots are read: notes pads that came or went.
  virtual void update() = 0;
  virtual std::optional<PadState> read(int slot) = 0;
  // The folder where the system makes a node for each input device as it is
  // plugged in (and takes it away again); empty when there is none to watch.
  virtual QString deviceFolder() const { return {}; }
};

// SDL2 (and the thirty-odd libraries it brings) lives in a module of its own,
// libparvel_gamepad.so, loaded when input is first switched on. Its one
// entry point makes the backend; without the module there is no game pad.
using GamepadBackendFactory = GamepadBackend *(*)();
inline constexpr char kGamepadModule[] = "libparvel_gamepad.so";
inline constexpr char kGamepadBackendFactory[] = "parvel_create_gamepad_backend_v2";

// The process-wide game-pad input: a 16 ms poll that hands changes to the two
// callbacks the screen in front has set. Without a pad, or while the
// application is not in front, the poll runs every two seconds; a device
// plugged in is noticed at once through the backend's device folder, and
// the poll is fast again while the new pad is being set up.
class GamepadInput {
public:
  GamepadInput() = delete;

  // Set by the screen in front; never cleared.
  static inline GamepadCore::ButtonFn onButton;
  static inline GamepadCore::StickFn onStick;

  // On: opens the backend (nothing happens when it cannot) and polls; no
  // effect while polling. Off: stops and lets go of everything held.
  // Before the window's first frame (the start-up gate held) a switch-on
  // waits for it: the backend is then prepared as by preload() and the pad
  // switched on when ready, unless switched off meanwhile.
  static void setActive(bool active);
  static bool isPolling();
  // The poll's current interval; none while not polling.
  static std::optional<std::chrono::milliseconds> pollInterval();
  // One poll, as the timer runs it.
  static void pollOnce();
  // Loads the module and makes and opens its backend on a worker thread
  // without switching input on, so that a switch-on soon after (a viewer
  // about to open) takes it ready instead of starting SDL on the GUI thread.
  // Nothing to load when a backend is set. Before the window's first frame
  // it waits for that frame.
  static QFuture<void> preload();

  // The backend in use (by default the module's, loaded on the first
  // switch-on) and the test of whether the
  // application is in front (by default: it is the active application).
  static void setBackend(std::unique_ptr<GamepadBackend> backend);
  static void setForegroundTest(std::function<bool()> test);
};

} // namespace parvel
