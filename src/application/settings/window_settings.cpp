/*
 * Passes the window's two settings through to where they live and keeps no copy, so each read asks
 * the store or the autostart entry afresh.
 */
#include "application/settings/window_settings.h"

#include "application/settings/app_settings_store.h"
#include "data/platform/autostart_entry.h"

namespace parvel {

namespace {
const QString kAppKey = QStringLiteral("app");
const QString kCloseToTray = QStringLiteral("closeToTray");
} // namespace

bool WindowSettings::closeToTray() const {
  const auto app = store_.getSettings(kAppKey);
  return !app || app->value(kCloseToTray).toBool(true);
}

void WindowSettings::setCloseToTray(bool value) {
  // Starts from the stored map so the other "app" keys are handed back with the changed one; an
  // absent map starts empty.
  QJsonObject app = store_.getSettings(kAppKey).value_or(QJsonObject());
  app.insert(kCloseToTray, value);
  store_.putSettings(kAppKey, app);
}

bool WindowSettings::launchAtStartup() const {
  return autostart_.isOn();
}

void WindowSettings::setLaunchAtStartup(bool value) {
  autostart_.setOn(value);
}

void WindowSettings::checkpoint() {
  store_.checkpoint();
}

} // namespace parvel
