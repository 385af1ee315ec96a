/*
 * Decides what an input event means to a reading screen and how far it moves. viewerKeyStep() and
 * viewerPadStep() map a key or button, judged against the context passed in, to a ViewerStep; the
 * viewer_motion functions turn speeds, stick values and wheel deltas into distances. All of these
 * are free functions without state. PressTracker alone remembers something: it follows one pointer
 * from press() through move() to release() or cancel(), and the caller's long-press timer asks it
 * in between.
 */
#include "application/input/viewer_input_rules.h"

#include <QLineF>

#include <cmath>

namespace parvel {

namespace {

constexpr double kKeySpeedUnit = 150.0; // pixels per second per speed step
// kTickMs in seconds. Both must change together, or kKeySpeedUnit no longer means pixels per
// second.
constexpr double kTick = 0.032;

ViewerStep step(ViewerStepKind kind, int dir = 0, bool handled = true) {
  return ViewerStep{kind, dir, handled};
}

// Nothing happens, but the event counts as handled and goes no further.
ViewerStep taken() {
  return step(ViewerStepKind::none);
}

ViewerStep passed() {
  return step(ViewerStepKind::none, 0, false);
}

// A scroll direction: a key scroll, or one page in a paged view.
ViewerStep scrollStart(int dir, const ViewerInputContext &c) {
  return c.profile.scrollKeysTurnPages ? step(ViewerStepKind::pageStep, dir)
                                       : step(ViewerStepKind::startKeyScroll, dir);
}

// Without a neighbour the event is still taken, unlike the bound episode keys in viewerKeyStep(),
// which pass on.
ViewerStep neighbor(int dir, const ViewerInputContext &c) {
  return (dir < 0 ? c.hasPrev : c.hasNext) ? step(ViewerStepKind::openNeighbor, dir) : taken();
}

} // namespace

// The order of the checks is the precedence: a fixed key that returns a step hides whatever action
// is bound to it.
ViewerStep viewerKeyStep(const HardwareKeyEvent &event, std::optional<KeyAction> bound,
                         const ViewerInputContext &c) {
  const qint64 id = event.key.id;
  const bool down = event.phase == KeyPhase::down;
  const bool up = event.phase == KeyPhase::up;
  // Alt+key belongs to the window (Alt+Left goes back), never to a binding.
  if (event.modifiers.testFlag(Qt::AltModifier))
    return step(ViewerStepKind::none, 0, false);
  // Only the first press opens the search; a repeat falls through to the checks below.
  if (c.profile.searchKey && down && id == 0x66 && event.modifiers.testFlag(Qt::ControlModifier))
    return step(ViewerStepKind::openSearch);
  // Only its press and repeats page; the release goes on to the bindings.
  if (id == logical_keys::space && !up)
    return step(ViewerStepKind::pageStep, event.modifiers.testFlag(Qt::ShiftModifier) ? -1 : +1);
  if (!up && c.volumeKeyTurn && (id == logical_keys::volumeDown || id == logical_keys::volumeUp))
    return step(ViewerStepKind::pageStep, id == logical_keys::volumeDown ? +1 : -1);
  // Repeats and releases of the game keys, and game Y on a screen without speech, go on to the
  // bindings.
  if (down && c.gamepadInput) {
    switch (id) {
    case game_keys::a:
      return step(ViewerStepKind::pageStep, +1);
    case game_keys::b:
      return step(ViewerStepKind::pageStep, -1);
    case game_keys::x:
      return step(ViewerStepKind::toggleChrome);
    case game_keys::y:
      if (c.profile.speech)
        return step(ViewerStepKind::ttsToggle);
      break;
    case game_keys::l1:
      return neighbor(-1, c);
    case game_keys::r1:
      return neighbor(+1, c);
    default:
      break;
    }
  }
  if (!bound)
    return passed();
  switch (*bound) {
  case KeyAction::scrollUp:
  case KeyAction::scrollDown: {
    const int dir = *bound == KeyAction::scrollUp ? -1 : +1;
    // The press and each repeat turn a page. The release is taken without a step, as no scroll is
    // running that it would have to end.
    if (c.profile.scrollKeysTurnPages)
      return up ? taken() : step(ViewerStepKind::pageStep, dir);
    if (down)
      return step(ViewerStepKind::startKeyScroll, dir);
    if (up)
      return step(ViewerStepKind::stopKeyScroll);
    // Only a repeat gets here. The scroll begun by the press runs on its own timer, so there is
    // nothing to do but keep the key.
    return taken();
  }
  case KeyAction::pageUp:
  case KeyAction::pageDown:
    return up ? taken() : step(ViewerStepKind::pageStep, *bound == KeyAction::pageUp ? -1 : +1);
  case KeyAction::prevEpisode:
  case KeyAction::nextEpisode: {
    const int dir = *bound == KeyAction::prevEpisode ? -1 : +1;
    // Acts on the press alone, so holding the key does not run through the folder.
    if (!down || !(dir < 0 ? c.hasPrev : c.hasNext))
      return passed();
    return step(ViewerStepKind::openNeighbor, dir);
  }
  case KeyAction::ttsToggle:
    return down && c.profile.speech ? step(ViewerStepKind::ttsToggle) : passed();
  case KeyAction::themeNext:
    return down && c.profile.speech ? step(ViewerStepKind::themeNext) : passed();
  }
  return passed();
}

// Every button change counts as handled, whether it acts or not. On release only up and down give
// a step, and only in a strip, where it ends the scroll their press began.
ViewerStep viewerPadStep(GamepadButton button, bool pressed, const ViewerInputContext &c) {
  switch (button) {
  case GamepadButton::dpadUp:
  case GamepadButton::dpadDown: {
    const int dir = button == GamepadButton::dpadUp ? -1 : +1;
    if (pressed)
      return scrollStart(dir, c);
    return c.profile.scrollKeysTurnPages ? taken() : step(ViewerStepKind::stopKeyScroll);
  }
  case GamepadButton::a:
  case GamepadButton::b:
    return pressed ? step(ViewerStepKind::pageStep, button == GamepadButton::a ? +1 : -1) : taken();
  case GamepadButton::x:
    return pressed ? step(ViewerStepKind::toggleChrome) : taken();
  case GamepadButton::y:
    return pressed && c.profile.speech ? step(ViewerStepKind::ttsToggle) : taken();
  case GamepadButton::dpadLeft:
  case GamepadButton::lb:
    return pressed ? neighbor(-1, c) : taken();
  case GamepadButton::dpadRight:
  case GamepadButton::rb:
    return pressed ? neighbor(+1, c) : taken();
  }
  return taken();
}

namespace viewer_motion {

// Leaves a tenth of the window in view between pages: a height of 1000 moves by 900.
double pageStep(int dir, double windowHeight) {
  return dir * 0.9 * windowHeight;
}

// At speed 2 and dir +1 a tick moves 2 * 150 * 0.032 = 9.6 pixels.
double keyScrollTick(int dir, qint64 keyScrollSpeed) {
  return dir * double(keyScrollSpeed) * kKeySpeedUnit * kTick;
}

// Multiplying by the absolute value squares the deflection but keeps its sign, so small tilts
// scroll gently; the minus sends negative values toward the end. At speed 1 a value of -1 gives
// 150 * 3 * 0.032 = 14.4 pixels a tick, and -0.5 gives a quarter of that, 3.6.
double stickTick(double value, qint64 keyScrollSpeed) {
  return -value * std::abs(value) * double(keyScrollSpeed) * kKeySpeedUnit * 3 * kTick;
}

// A notch is a dy of 60, so the division leaves lines times line height: 3 lines at font size 20
// and line height 1.5 move 90 pixels a notch.
double wheel(double dy, qint64 wheelScrollLines, double fontSize, double lineHeight) {
  return dy * double(wheelScrollLines) * fontSize * lineHeight / 60.0;
}

} // namespace viewer_motion

WheelInput wheelInputOf(QPoint angleDelta, QPoint pixelDelta) {
  // A pixel delta wins over the angle. One that is purely sideways gives nothing at all rather
  // than falling back to the angle.
  if (!pixelDelta.isNull())
    return pixelDelta.y() == 0 ? WheelInput{} : WheelInput{WheelInput::Kind::pan, double(pixelDelta.y())};
  // 120 eighths of a degree a notch; the wheel's delta is 60 a notch, positive downwards.
  if (angleDelta.y() == 0)
    return WheelInput{};
  // An angle of 120 becomes -60, toward the start. Dividing by 2.0 keeps the fraction of finer
  // steps: 15 becomes -7.5.
  return WheelInput{WheelInput::Kind::wheel, -angleDelta.y() / 2.0};
}

// A point exactly on a border belongs to the middle. In a window 1000 high, 300 goes back, 500 is
// the middle and 700 goes forward.
TapZone verticalTapZone(double y, double windowHeight) {
  if (y < 0.35 * windowHeight)
    return TapZone::back;
  if (y > 0.65 * windowHeight)
    return TapZone::forward;
  return TapZone::middle;
}

// Only the outer bands swap sides: at a width of 1000, x = 200 goes back, or forward when reading
// right to left, and x = 500 is the middle both ways.
TapZone horizontalTapZone(double x, double windowWidth, bool rightToLeft) {
  if (x < 0.3 * windowWidth)
    return rightToLeft ? TapZone::forward : TapZone::back;
  if (x > 0.7 * windowWidth)
    return rightToLeft ? TapZone::back : TapZone::forward;
  return TapZone::middle;
}

void PressTracker::press(QPointF pos) {
  pressed_ = true;
  movedAway_ = false;
  selecting_ = false;
  pos_ = pos;
}

bool PressTracker::move(QPointF pos) {
  // The distance is taken from the press point, not from the last move. Once beyond the slop the
  // press stays lost even if the pointer returns; after a selection has begun, dragging no longer
  // counts as moving away.
  if (pressed_ && !selecting_ && !movedAway_ && QLineF(pos_, pos).length() > kTapSlop)
    movedAway_ = true;
  return pressed_ && !movedAway_;
}

std::optional<QPointF> PressTracker::longPressElapsed() const {
  // Changes nothing itself: the caller has to call selectionStarted() if it does begin a
  // selection, or release() would report a tap.
  if (!pressed_ || movedAway_ || selecting_)
    return std::nullopt;
  return pos_;
}

// Both flags are cleared while they are read, so a second release() gives none. A selection wins
// over a tap, and movedAway_ keeps its value until the next press() or cancel().
PressTracker::Release PressTracker::release() {
  const bool was = std::exchange(pressed_, false);
  if (std::exchange(selecting_, false))
    return Release::endSelection;
  return was && !movedAway_ ? Release::tap : Release::none;
}

void PressTracker::cancel() {
  pressed_ = false;
  movedAway_ = false;
  selecting_ = false;
}

} // namespace parvel
