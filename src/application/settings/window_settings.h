#pragma once

namespace parvel {

class AppSettingsStore;
class AutostartEntry;

// The window's two settings: closing hides it to the tray (settings map
// "app", key "closeToTray", true when absent) and starting with the session
// (the desktop's autostart entry); and the log checkpoint of the quit.
class WindowSettings {
public:
  WindowSettings(AppSettingsStore &store, AutostartEntry &autostart) : store_(store), autostart_(autostart) {}

  // Fails when the stored map cannot be read.
  bool closeToTray() const;
  void setCloseToTray(bool value);
  // Never fails: anything unreadable counts as off.
  bool launchAtStartup() const;
  // Switching on fails with AppError when the entry cannot be written.
  void setLaunchAtStartup(bool value);
  // Never fails.
  void checkpoint();

private:
  AppSettingsStore &store_;
  AutostartEntry &autostart_;
};

} // namespace parvel
