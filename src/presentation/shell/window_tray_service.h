#pragma once

#include "application/settings/window_settings.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace parvel {

class AppSettingsStore;
class AutostartEntry;

// The platform's parts of the window and tray, replaceable where there is no
// real desktop (tests).
struct WindowTrayHooks {
  std::function<bool()> trayAvailable; // default: the desktop has a system tray
  std::function<void(int code)> exit;  // default: leave the event loop with the code
};

// The main window and the tray icon: closing the window hides it to the tray
// (when so set and a tray exists), the tray brings it back or quits, and the
// two settings close-to-tray and start-with-the-session.
class WindowTrayService : public QObject {
  Q_OBJECT
public:
  WindowTrayService(AppSettingsStore &store, AutostartEntry &autostart, WindowTrayHooks hooks = {},
                    QObject *parent = nullptr);
  ~WindowTrayService() override;

  // Takes over the window's close requests and sets up the tray icon, its
  // tooltip "Parvel" and its menu, the latter two once the start-up gate
  // opens (at once where nothing holds it).
  void init(QWidget *window);
  // Whether a tray icon stands for the window; without one the window must
  // stay reachable, so closing it quits.
  bool hasTray() const;
  // Whether the desktop has a tray, asked now (it may connect to the session bus).
  bool trayAvailable() const;

  // Restores, shows and activates the window and gives it the keyboard focus.
  void showWindow();
  // The tray menu again, in the current UI language.
  void refreshMenu();

  // Settings map "app", key "closeToTray"; true when absent or unreadable.
  bool closeToTray() const;
  void setCloseToTray(bool value);
  bool launchAtStartup() const;
  void setLaunchAtStartup(bool value);

  // The user closed the window.
  void onWindowClose();
  // The orderly exit: log, checkpoint, tray and window away, exit code 0.
  void quit();

  QSystemTrayIcon *trayIcon() const { return tray_.get(); }
  QMenu *trayMenu() const { return menu_.get(); }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void setUpTray();

  WindowSettings settings_;
  WindowTrayHooks hooks_;
  QPointer<QWidget> window_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool quitting_ = false;
};

} // namespace parvel
