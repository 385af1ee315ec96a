#pragma once
// The application's light or dark scheme follows the desktop's preference
// while running; a change animates over 200 ms.

#include "application/shell/desktop_color_scheme.h"
#include "presentation/ui/color_scheme.h"

#include <QObject>

#include <functional>

class QVariantAnimation;

namespace parvel {

class ThemeFollower : public QObject {
  Q_OBJECT
public:
  static constexpr int kTransitionMs = 200;
  // Frames of the transition: each re-applies the palette and the style sheet.
  static constexpr int kTransitionFrames = 8;

  // `fallbackDark` is the scheme while the desktop states no preference.
  ThemeFollower(DesktopColorScheme *system, bool fallbackDark, QObject *parent = nullptr);

  bool dark() const { return dark_; }
  bool animating() const;
  QVariantAnimation *animation() const { return animation_; }

signals:
  // After every applied frame (t from 0 to 1) of a transition.
  void frameApplied(double t);

private:
  void follow(ColorSchemePreference preference);

  bool fallbackDark_;
  bool dark_;
  ColorScheme from_;
  ColorScheme to_;
  int lastFrame_ = -1;
  QVariantAnimation *animation_;
};

// The desktop's preference followed from the first frame on: the session bus
// is connected and the portal asked only once the start-up gate opens (at
// once where nothing holds it); no change can come before that anyway.
class DesktopThemeFollower : public QObject {
  Q_OBJECT
public:
  // `bus` gives the connection when it is needed; the session bus when empty.
  explicit DesktopThemeFollower(bool fallbackDark, std::function<QDBusConnection()> bus = {},
                                QObject *parent = nullptr);

  // Both null until the gate has opened.
  DesktopColorScheme *system() const { return system_; }
  ThemeFollower *follower() const { return follower_; }

private:
  DesktopColorScheme *system_ = nullptr;
  ThemeFollower *follower_ = nullptr;
};

} // namespace parvel
