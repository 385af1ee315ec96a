/*
 * Turns keyboard, game-pad, wheel and touch-pad events into calls on a ViewerInputTarget. Keys and
 * pad buttons go through the rules of viewer_input_rules, and act() carries out the step that
 * comes back: key scrolling runs here on a timer, the other steps go to the target. Two timers
 * move the target tick by tick while a key direction or a stick value is held. activate() takes
 * the keyboard and the pad, deactivate() lets go of them, and one pointer shared by all instances
 * records whose pad callbacks are installed.
 */
#include "application/input/viewer_input.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/settings/key_bindings_notifier.h"
#include "application/settings/reader_settings_notifier.h"
#include "data/platform/gamepad_input.h"

namespace parvel {

namespace {

// The input that owns the process-wide game-pad callbacks now.
QPointer<ViewerInput> gamepadOwner;

} // namespace

ViewerInput::ViewerInput(ProviderContainer &providers, ViewerInputTarget &target, QObject *parent)
    : QObject(parent), providers_(providers), target_(target) {
  // The same value is passed to inputMoveBy() as the duration, so one animated move lasts until
  // the next tick is due.
  keyScrollTimer_.setInterval(viewer_motion::kTickMs);
  connect(&keyScrollTimer_, &QTimer::timeout, this, [this] {
    const qint64 speed = providers_.read(readerSettingsProvider).state().keyScrollSpeed;
    target_.inputMoveBy(viewer_motion::keyScrollTick(keyScrollDir_, speed), viewer_motion::kTickMs);
  });
  stickTimer_.setInterval(viewer_motion::kTickMs);
  connect(&stickTimer_, &QTimer::timeout, this, [this] {
    if (stickValue_ == 0.0)
      return;
    const qint64 speed = providers_.read(readerSettingsProvider).state().keyScrollSpeed;
    target_.inputMoveBy(viewer_motion::stickTick(stickValue_, speed), viewer_motion::kTickMs);
  });
}

ViewerInput::~ViewerInput() {
  dispose();
}

// Runs once, whether called early or by the destructor; activate() does nothing afterwards. The
// pad is switched off only by its owner, as another screen may have attached itself since.
void ViewerInput::dispose() {
  if (disposed_)
    return;
  disposed_ = true;
  keys_.reset();
  keyScrollTimer_.stop();
  stickTimer_.stop();
  if (ownsGamepad())
    GamepadInput::setActive(false);
}

// Still answers correctly inside ~ViewerInput, because a QPointer is cleared later, by QObject's
// own destructor.
bool ViewerInput::ownsGamepad() const {
  return gamepadOwner == this;
}

bool ViewerInput::handleKey(const HardwareKeyEvent &event) {
  if (disposed_)
    return false;
  // A key event that arrives while the screen is covered ends a running key scroll, since a
  // release is no longer judged here and could not end it.
  if (!target_.inputInFront()) {
    stopKeyScroll();
    return false;
  }
  const std::optional<KeyAction> bound = providers_.read(keyBindingsProvider).state().actionFor(event.key);
  const ViewerStep step = viewerKeyStep(event, bound, target_.inputContext());
  act(step);
  return step.handled;
}

void ViewerInput::onGamepadButton(GamepadButton button, bool pressed) {
  if (disposed_ || !target_.inputInFront())
    return;
  act(viewerPadStep(button, pressed, target_.inputContext()));
}

void ViewerInput::act(const ViewerStep &step) {
  switch (step.kind) {
  case ViewerStepKind::none:
    return;
  case ViewerStepKind::startKeyScroll:
    startKeyScroll(step.dir);
    return;
  case ViewerStepKind::stopKeyScroll:
    stopKeyScroll();
    return;
  default:
    target_.inputStep(step);
    return;
  }
}

void ViewerInput::onGamepadStick(double value) {
  if (disposed_)
    return;
  // A paged view turns pages by buttons only; the stick scrolls strips.
  if (!target_.inputInFront() || target_.inputContext().profile.scrollKeysTurnPages) {
    stopStickScroll();
    return;
  }
  // Stored before the timer check, so a running timer uses the new value at its next tick.
  // inputUserMoved() is told once, when the stick leaves rest, not for each change of value.
  stickValue_ = value;
  if (value == 0.0) {
    stopStickScroll();
    return;
  }
  if (stickTimer_.isActive())
    return;
  target_.inputUserMoved();
  stickTimer_.start();
}

void ViewerInput::stopStickScroll() {
  stickValue_ = 0.0;
  stickTimer_.stop();
}

void ViewerInput::startKeyScroll(int dir) {
  // Repeats and a held pad keep the running scroll.
  if (dir == keyScrollDir_ && keyScrollTimer_.isActive())
    return;
  // Reached by a fresh scroll or a change of direction; in the second case start() restarts the
  // running timer's interval.
  keyScrollDir_ = dir;
  target_.inputUserMoved();
  keyScrollTimer_.start();
}

void ViewerInput::stopKeyScroll() {
  keyScrollTimer_.stop();
  keyScrollDir_ = 0;
}

void ViewerInput::handleWheel(double dy) {
  if (dy == 0.0)
    return;
  target_.inputUserMoved();
  const ReaderSettings &s = providers_.read(readerSettingsProvider).state();
  target_.inputMoveBy(viewer_motion::wheel(dy, s.wheelScrollLines, s.fontSize, s.lineHeight),
                      viewer_motion::kWheelMs);
}

void ViewerInput::handleTrackpadPan(double dy) {
  if (dy == 0.0)
    return;
  target_.inputUserMoved();
  // Negated because a positive pan moves toward the start, while inputMoveBy() counts positive
  // toward the end.
  target_.inputMoveBy(-dy, viewer_motion::kPanMs);
}

void ViewerInput::handleWheelEvent(QPoint angleDelta, QPoint pixelDelta) {
  const WheelInput in = wheelInputOf(angleDelta, pixelDelta);
  if (in.kind == WheelInput::Kind::wheel)
    handleWheel(in.dy);
  else if (in.kind == WheelInput::Kind::pan)
    handleTrackpadPan(in.dy);
}

void ViewerInput::activate() {
  if (disposed_)
    return;
  // A second activate() keeps the existing registration, so a key is not handled twice. The pad is
  // attached again regardless, which lets a screen coming back to the front take it from the one
  // that had it.
  if (!keys_)
    keys_ = HardwareKeyboard::instance().addHandler([this](const HardwareKeyEvent &e) {
      bool handled = false;
      guarded([&] { handled = handleKey(e); });
      return handled;
    });
  attachGamepad();
}

void ViewerInput::attachGamepad() {
  // The callbacks are static and can outlive this object, so they hold a QPointer that turns null
  // with it. Assigning them replaces another screen's callbacks, and gamepadOwner has to change
  // along with them.
  QPointer<ViewerInput> self(this);
  GamepadInput::onButton = [self](GamepadButton b, bool pressed) {
    if (self)
      guarded([&] { self->onGamepadButton(b, pressed); });
  };
  GamepadInput::onStick = [self](double v) {
    if (self)
      guarded([&] { self->onGamepadStick(v); });
  };
  gamepadOwner = this;
  attached_ = true;
  GamepadInput::setActive(providers_.read(readerSettingsProvider).state().gamepadInput);
}

// The pad's callbacks stay installed; clearing attached_ keeps a later settingsChanged() from
// switching the polling on again.
void ViewerInput::deactivate() {
  keys_.reset();
  stopKeyScroll();
  stopStickScroll();
  attached_ = false;
  // A screen in front that wants the pad has attached itself already and owns it.
  if (ownsGamepad())
    GamepadInput::setActive(false);
}

void ViewerInput::settingsChanged() {
  // A sheet over the screen may change it; the screen keeps the pad meanwhile.
  if (!disposed_ && attached_ && ownsGamepad())
    GamepadInput::setActive(providers_.read(readerSettingsProvider).state().gamepadInput);
}

} // namespace parvel
