#pragma once

#include "application/input/hardware_keyboard.h"
#include "application/input/viewer_input_rules.h"
#include "domain/input/gamepad_button.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace parvel {

class ProviderContainer;

// What a reading screen offers its input: whether it is in front, the state
// the rules read, relative moves of its list or strip, and the steps the rules
// name. The text reader implements it; the image viewer can too.
class ViewerInputTarget {
public:
  virtual ~ViewerInputTarget() = default;
  // Mounted and its page on top with nothing over it.
  virtual bool inputInFront() const = 0;
  virtual ViewerInputContext inputContext() const = 0;
  // Moves the list by dy logical pixels (positive toward the end), animated.
  virtual void inputMoveBy(double dy, int durationMs) = 0;
  // A movement by the user began: position tracking arms, following stops.
  virtual void inputUserMoved() = 0;
  // The discrete steps (pages, bars, speech, search, theme, neighbours).
  virtual void inputStep(const ViewerStep &step) = 0;
};

// The input of one reading screen: the process-wide keyboard handler while it
// is in front, the game pad (poll and callbacks), continuous key and stick
// scrolling, the wheel and the touch-pad. Settings and key bindings are read
// from the providers at each event and tick. GUI thread only.
class ViewerInput : public QObject {
  Q_OBJECT
public:
  ViewerInput(ProviderContainer &providers, ViewerInputTarget &target, QObject *parent = nullptr);
  ~ViewerInput() override;

  // Answers whether the key was taken.
  bool handleKey(const HardwareKeyEvent &event);
  void onGamepadButton(GamepadButton button, bool pressed);
  void onGamepadStick(double value);
  void handleWheel(double dy);
  void handleTrackpadPan(double dy);
  void handleWheelEvent(QPoint angleDelta, QPoint pixelDelta);

  void startKeyScroll(int dir);
  void stopKeyScroll();
  void stopStickScroll();
  bool keyScrolling() const { return keyScrollTimer_.isActive(); }
  int keyScrollDir() const { return keyScrollDir_; }
  bool stickScrolling() const { return stickTimer_.isActive(); }

  // In front: takes the keyboard handler and the game pad.
  void activate();
  // Covered or leaving: lets go of the keyboard, stops moving and switches
  // the pad's polling off when this screen holds it.
  void deactivate();
  // Ends everything for good.
  void dispose();
  // The gamepad setting changed: the pad follows it while this screen holds it.
  void settingsChanged();
  bool ownsGamepad() const;

private:
  void attachGamepad();
  void act(const ViewerStep &step);

  ProviderContainer &providers_;
  ViewerInputTarget &target_;
  KeyHandlerRegistration keys_;
  QTimer keyScrollTimer_;
  int keyScrollDir_ = 0;
  QTimer stickTimer_;
  double stickValue_ = 0.0;
  bool attached_ = false;
  bool disposed_ = false;
};

} // namespace parvel
