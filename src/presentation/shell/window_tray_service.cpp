#include "presentation/shell/window_tray_service.h"

#include "application/async/spawn.h"
#include "application/library/early_library.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/startup_gate.h"
#include "presentation/ui/app_icon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace parvel {

namespace {
QString boolText(bool v) {
  return v ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

WindowTrayService::WindowTrayService(AppSettingsStore &store, AutostartEntry &autostart,
                                     WindowTrayHooks hooks, QObject *parent)
    : QObject(parent), settings_(store, autostart), hooks_(std::move(hooks)) {
  if (!hooks_.trayAvailable)
    hooks_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (!hooks_.exit)
    hooks_.exit = [](int code) { QCoreApplication::exit(code); };
}

WindowTrayService::~WindowTrayService() {
  if (window_)
    window_->removeEventFilter(this);
}

void WindowTrayService::init(QWidget *window) {
  window_ = window;
  // Every size the installed icon theme has, so the desktop never scales a
  // single one (the window's and its dialogs', through the application).
  // Drawn and handed to the desktop after the first frame, which does not
  // show it.
  StartupGate::whenOpen(this, [] { QApplication::setWindowIcon(appIcon()); });
  window->installEventFilter(this);
  // The window hides instead of closing and dialogs close while it is
  // hidden: only quit() ends the application.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Asking whether the desktop has a tray connects to the session bus, and
  // the menu is a widget of its own: neither is part of the first frame.
  StartupGate::whenOpen(this, [this] { setUpTray(); });
}

bool WindowTrayService::trayAvailable() const {
  return hooks_.trayAvailable();
}

void WindowTrayService::setUpTray() {
  if (menu_ || quitting_)
    return;
  menu_ = std::make_unique<QMenu>();
  refreshMenu();
  if (!hooks_.trayAvailable())
    return;
  tray_ = std::make_unique<QSystemTrayIcon>(appIcon());
  tray_->setToolTip(QStringLiteral("Parvel"));
  tray_->setContextMenu(menu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger)
      guarded([this] { showWindow(); });
  });
  tray_->show();
}

bool WindowTrayService::hasTray() const {
  return tray_ != nullptr;
}

void WindowTrayService::showWindow() {
  if (!window_)
    return;
  if (window_->isMinimized())
    window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
  window_->setFocus();
}

void WindowTrayService::refreshMenu() {
  if (!menu_)
    return;
  menu_->clear();
  QAction *show = menu_->addAction(parvel::tr(QStringLiteral("열기")));
  show->setObjectName(QStringLiteral("show"));
  connect(show, &QAction::triggered, this, [this] { guarded([this] { showWindow(); }); });
  menu_->addSeparator();
  QAction *exit = menu_->addAction(parvel::tr(QStringLiteral("종료")));
  exit->setObjectName(QStringLiteral("exit"));
  connect(exit, &QAction::triggered, this, [this] { guarded([this] { quit(); }); });
}

bool WindowTrayService::closeToTray() const {
  try {
    return settings_.closeToTray();
  } catch (...) {
    // An unreadable map must not leave the close button dead.
    reportUncaught(std::current_exception());
    return true;
  }
}

void WindowTrayService::setCloseToTray(bool value) {
  settings_.setCloseToTray(value);
}

bool WindowTrayService::launchAtStartup() const {
  return settings_.launchAtStartup();
}

void WindowTrayService::setLaunchAtStartup(bool value) {
  settings_.setLaunchAtStartup(value);
}

void WindowTrayService::onWindowClose() {
  const bool toTray = closeToTray();
  appLog(QStringLiteral("WM_CLOSE received (closeToTray=%1)").arg(boolText(toTray)));
  if (toTray && hasTray() && window_)
    window_->hide();
  else
    quit();
}

void WindowTrayService::quit() {
  if (quitting_)
    return;
  quitting_ = true;
  appLog(QStringLiteral("QUIT via _quit (closeToTray=%1)").arg(boolText(closeToTray())));
  // A read of the whole library from the start would hold the checkpoint
  // until it ends (seconds for 300,000 books); nothing wants it now.
  EarlyLibrary::stopReading();
  guarded([this] { settings_.checkpoint(); });
  guarded([this] {
    if (tray_)
      tray_->hide();
    tray_.reset();
  });
  guarded([this] {
    if (window_)
      window_->close();
  });
  hooks_.exit(0);
}

bool WindowTrayService::eventFilter(QObject *watched, QEvent *event) {
  if (watched == window_ && event->type() == QEvent::Close && !quitting_) {
    event->ignore();
    // Answered from the event loop, not from inside the close request.
    QMetaObject::invokeMethod(
        this, [this] { guarded([this] { onWindowClose(); }); }, Qt::QueuedConnection);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

} // namespace parvel
