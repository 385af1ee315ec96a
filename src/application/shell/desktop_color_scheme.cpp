/*
 * Wraps a SystemColorScheme that it owns as parent: start and preference go straight to it, and
 * its changed signal is passed on. The signals are connected in the constructor, before start can
 * run.
 */
#include "application/shell/desktop_color_scheme.h"

#include "data/platform/system_color_scheme.h"

namespace parvel {

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject *parent)
    : QObject(parent), system_(new SystemColorScheme(std::move(bus), this)) {
  connect(system_, &SystemColorScheme::changed, this, &DesktopColorScheme::changed);
}

DesktopColorScheme::~DesktopColorScheme() = default;

void DesktopColorScheme::start() {
  system_->start();
}

std::optional<ColorSchemePreference> DesktopColorScheme::preference() const {
  return system_->preference();
}

} // namespace parvel
