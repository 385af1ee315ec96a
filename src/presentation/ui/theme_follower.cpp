/*
 * Turns the desktop's preference into a short animated change of colour scheme. follow picks the
 * target and starts the animation, valueChanged applies blended schemes on the way, and finished
 * applies the target if the last step did not. DesktopThemeFollower builds source and follower
 * when the gate opens and starts the source last, once the follower is connected.
 */
#include "presentation/ui/theme_follower.h"

#include "application/async/spawn.h"
#include "core/util/startup_gate.h"

#include <QVariantAnimation>

#include <cmath>

namespace parvel {

ThemeFollower::ThemeFollower(DesktopColorScheme *system, bool fallbackDark, QObject *parent)
    : QObject(parent), fallbackDark_(fallbackDark), dark_(currentColorScheme().dark),
      animation_(new QVariantAnimation(this)) {
  animation_->setDuration(kTransitionMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    guarded([&] {
      // The style sheet re-polishes every widget: a few frames, not every tick.
      const double t = v.toDouble();
      // With 8 frames, t = 0.30 and t = 0.37 both fall in frame 2 and the second is skipped; 0.375
      // begins frame 3. Frame 8 comes only at t = 1.
      const int frame = int(std::floor(t * kTransitionFrames));
      if (frame == lastFrame_ && t < 1.0)
        return;
      lastFrame_ = frame;
      applyColorScheme(t >= 1.0 ? to_ : ColorScheme::lerp(from_, to_, t));
      emit frameApplied(t);
    });
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    guarded([&] {
      if (currentColorScheme().dark != to_.dark || lastFrame_ < kTransitionFrames) {
        applyColorScheme(to_);
        emit frameApplied(1.0);
      }
    });
  });
  if (system) {
    connect(system, &DesktopColorScheme::changed, this, &ThemeFollower::follow);
    // A preference known before the connection was made brings no signal, so it is read once here.
    if (system->preference())
      follow(*system->preference());
  }
}

bool ThemeFollower::animating() const {
  return animation_->state() == QAbstractAnimation::Running;
}

void ThemeFollower::follow(ColorSchemePreference preference) {
  const bool dark = preference == ColorSchemePreference::dark    ? true
                    : preference == ColorSchemePreference::light ? false
                                                                 : fallbackDark_;
  // A repeated preference, or one that resolves to the scheme already aimed at, must not restart
  // the transition.
  if (dark == dark_)
    return;
  dark_ = dark;
  // From wherever a running transition has got to.
  from_ = currentColorScheme();
  to_ = ColorScheme::fromSeed(kSeedColor, dark);
  animation_->stop();
  // No frame is numbered -1, so the new run's frame 0 is not taken for a repeat.
  lastFrame_ = -1;
  animation_->start();
}

DesktopThemeFollower::DesktopThemeFollower(bool fallbackDark, std::function<QDBusConnection()> bus,
                                           QObject *parent)
    : QObject(parent) {
  StartupGate::whenOpen(this, [this, fallbackDark, bus = std::move(bus)] {
    system_ = new DesktopColorScheme(bus ? bus() : QDBusConnection::sessionBus(), this);
    follower_ = new ThemeFollower(system_, fallbackDark, this);
    // The answer and later changes animate in.
    system_->start();
  });
}

} // namespace parvel
