#pragma once
// What a key, a game-pad button, the wheel, a tap or a long press means to a
// reading screen, without widgets or timers: the text reader and the image
// viewer feed their events in and carry out the step that comes back.

#include "application/input/hardware_keyboard.h"
#include "application/settings/key_bindings.h"
#include "domain/input/gamepad_button.h"

#include <QPoint>
#include <QPointF>

#include <optional>

namespace parvel {

enum class ViewerStepKind {
  none,
  pageStep,       // one page forward (dir +1) or back (dir -1)
  startKeyScroll, // continuous scrolling in dir until stopKeyScroll
  stopKeyScroll,
  toggleChrome, // flip the bars, leaving their hide timer alone
  ttsToggle,
  openSearch,
  themeNext,
  openNeighbor // the previous (dir -1) or next (dir +1) unit of the folder
};

struct ViewerStep {
  ViewerStepKind kind = ViewerStepKind::none;
  int dir = 0;
  // Whether the event is taken (a key goes no further).
  bool handled = false;

  friend bool operator==(const ViewerStep &, const ViewerStep &) = default;
};

// What differs between the screens that share these rules.
struct ViewerInputProfile {
  bool searchKey = true;            // Control+F opens search
  bool speech = true;               // game Y, ttsToggle and themeNext act
  bool scrollKeysTurnPages = false; // a paged image view: scroll keys and the pad's up/down turn pages

  static ViewerInputProfile reader() { return {}; }
  static ViewerInputProfile imageWebtoon() { return {false, false, false}; }
  static ViewerInputProfile imagePaged() { return {false, false, true}; }
};

// The state a key or a button is judged against, read at the moment of the event.
struct ViewerInputContext {
  ViewerInputProfile profile;
  bool volumeKeyTurn = false;
  bool gamepadInput = true;
  bool hasPrev = false;
  bool hasNext = false;
};

// Game-controller buttons as the toolkit reports them as keys.
namespace game_keys {
inline constexpr qint64 a = 0x200000311;
inline constexpr qint64 b = 0x200000312;
inline constexpr qint64 x = 0x20000031D;
inline constexpr qint64 y = 0x20000031E;
inline constexpr qint64 l1 = 0x200000314;
inline constexpr qint64 r1 = 0x200000317;
} // namespace game_keys

// A key event: fixed keys first (Control+F, Space, the volume keys, the game
// keys), then the action bound to the key.
ViewerStep viewerKeyStep(const HardwareKeyEvent &event, std::optional<KeyAction> bound,
                         const ViewerInputContext &context);

// A game-pad button change.
ViewerStep viewerPadStep(GamepadButton button, bool pressed, const ViewerInputContext &context);

// Distances in logical pixels; a positive distance moves toward the end.
namespace viewer_motion {
inline constexpr int kTickMs = 32;
inline constexpr int kPageStepMs = 160;
inline constexpr int kWheelMs = 80;
inline constexpr int kPanMs = 1;
double pageStep(int dir, double windowHeight);
double keyScrollTick(int dir, qint64 keyScrollSpeed);
double stickTick(double value, qint64 keyScrollSpeed);
double wheel(double dy, qint64 wheelScrollLines, double fontSize, double lineHeight);
} // namespace viewer_motion

// A wheel event: notches (angle delta) turn the wheel by 60 per notch, a
// touch-pad's pixel delta pans the text with the fingers.
struct WheelInput {
  enum class Kind { none, wheel, pan } kind = Kind::none;
  double dy = 0.0;

  friend bool operator==(const WheelInput &, const WheelInput &) = default;
};
WheelInput wheelInputOf(QPoint angleDelta, QPoint pixelDelta);

// Tap zones: the reader's are bands of the window height, the image viewer's
// bands of its width (mirrored when reading right to left).
enum class TapZone { back, middle, forward };
TapZone verticalTapZone(double y, double windowHeight);
TapZone horizontalTapZone(double x, double windowWidth, bool rightToLeft);

// One pointer press on the page: a tap, a long press that selects, or a press
// that moved away and is neither. The caller owns the long-press timer and
// reports its end with longPressElapsed().
class PressTracker {
public:
  static constexpr double kTapSlop = 8.0;

  enum class Release { none, tap, endSelection };

  void press(QPointF pos);
  // True while the press still counts (it has not moved beyond the slop).
  bool move(QPointF pos);
  // The timer ran out while the press held still: a selection may begin here.
  std::optional<QPointF> longPressElapsed() const;
  void selectionStarted() { selecting_ = true; }
  Release release();
  // The press is lost (an ungrab, the focus gone, a second touch).
  void cancel();

  bool pressed() const { return pressed_; }
  bool selecting() const { return selecting_; }
  bool movedAway() const { return movedAway_; }
  QPointF pressPos() const { return pos_; }

private:
  bool pressed_ = false;
  bool movedAway_ = false;
  bool selecting_ = false;
  QPointF pos_;
};

} // namespace parvel
