/*
 * Runs a WindowTrayService against a real QMainWindow, with settings, autostart and the exit call
 * going to in-memory fakes, so that a quit shows as a code in a list and the test process lives
 * on. The tests call start(), which says whether a tray exists, then close the window, use the
 * tray menu or change settings. They judge the outcome by the window's visibility, the recorded
 * exit codes and the service's log entries. Tests about the start-up gate hold it before start(),
 * because init() has to meet it closed.
 */
#include "presentation/shell/window_tray_service.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/startup_gate.h"
#include "data/platform/autostart_entry.h"
#include "support/async_wait.h"
#include "support/log_tail.h"
#include "support/memory_settings_store.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

class FakeAutostart : public AutostartEntry {
public:
  bool isOn() const override { return on; }
  void setOn(bool value) override {
    // Only switching on can fail, and it throws before the assignment, so a failed call leaves the
    // old state in place.
    if (value && failOn)
      throw AppError(QStringLiteral("read-only"));
    on = value;
  }
  bool on = false;
  bool failOn = false;
};

using test::LogTail;

class WindowTrayTest : public ::testing::Test {
protected:
  void start(bool trayAvailable) {
    // The tray hook copies trayAvailable because the service may ask again after start() has
    // returned, when a reference to the parameter would dangle.
    service = std::make_unique<WindowTrayService>(
        store, autostart,
        WindowTrayHooks{[=] { return trayAvailable; }, [this](int code) { exits << code; }});
    service->init(&window);
    window.show();
    // A failed ASSERT leaves only this helper; the test body that called it goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // A close request as the window manager sends it; the answer comes from the event loop.
  void closeWindow() {
    window.close();
    ASSERT_TRUE(test::drainQueue(2)); // the answer, and what it queued, have run
  }
  // Entries of this service only: other programs may write the same log.
  QStringList shellEntries(const LogTail &log) const {
    QStringList out;
    for (const QString &e : log.entries())
      if (e.startsWith("WM_CLOSE") || e.startsWith("QUIT via"))
        out << e;
    return out;
  }

  test::MemorySettingsStore store;
  FakeAutostart autostart;
  QMainWindow window;
  QList<int> exits;
  // Declared last and so destroyed first, while the store, the autostart fake and the window it
  // was given still exist.
  std::unique_ptr<WindowTrayService> service;
};

TEST_F(WindowTrayTest, ClosingHidesToTheTrayByDefault) {
  start(true);
  ASSERT_TRUE(service->hasTray());
  EXPECT_EQ(service->trayIcon()->toolTip(), "Parvel");
  LogTail log;
  closeWindow();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(exits.isEmpty());
  EXPECT_EQ(shellEntries(log), QStringList{"WM_CLOSE received (closeToTray=true)"});
  // Hiding is no quit, so nothing is checkpointed; the quitting test below expects exactly one.
  EXPECT_EQ(store.checkpoints, 0);
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed()) << "a dialog closing while hidden must not quit";

  service->showWindow();
  EXPECT_TRUE(window.isVisible());
}

// The tray icon and its menu (a session-bus question and a widget) are not
// part of the first frame: they come once the start-up gate opens.
// The window carries every size the installed icon theme has, so the
// desktop never scales one picture up or down.
TEST_F(WindowTrayTest, TheWindowsIconHasEveryInstalledSize) {
  start(false);
  const QList<QSize> sizes = window.windowIcon().availableSizes();
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  // A widget and its QWindow hold separate icons, and the platform window uses the second, so both
  // are compared.
  EXPECT_EQ(window.windowHandle()->icon().availableSizes(), sizes);
}

// The icon's drawing and its hand-over to the desktop wait for the first
// frame, which does not show it.
TEST_F(WindowTrayTest, TheWindowsIconComesAfterTheFirstFrame) {
  // Opens the gate even when an ASSERT returns early; the gate is static state and would otherwise
  // stay held for later tests. In a passing test open() therefore runs twice.
  struct Held {
    Held() { StartupGate::hold(); }
    ~Held() { StartupGate::open(); }
  } held;
  // A widget without an icon of its own reports the application's, so one left by an earlier test
  // would spoil the check for an empty icon.
  QApplication::setWindowIcon(QIcon());
  start(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.windowIcon().availableSizes().isEmpty());
  StartupGate::open();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.windowIcon().availableSizes().contains(QSize(256, 256)); }));
  EXPECT_EQ(window.windowHandle()->icon().availableSizes(), window.windowIcon().availableSizes());
}

TEST_F(WindowTrayTest, TheTrayIconAndItsMenuComeAfterTheFirstFrame) {
  struct Held {
    Held() { StartupGate::hold(); }
    ~Held() { StartupGate::open(); }
  } held;
  start(true);
  // Gives work that wrongly ignores the gate a chance to run before the checks that nothing is
  // there yet.
  QCoreApplication::processEvents();
  EXPECT_FALSE(service->hasTray());
  EXPECT_EQ(service->trayMenu(), nullptr);
  StartupGate::open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return service->hasTray(); }, 20'000));
  EXPECT_EQ(service->trayIcon()->toolTip(), "Parvel");
  ASSERT_NE(service->trayMenu(), nullptr);
  QStringList actions;
  for (QAction *a : service->trayMenu()->actions())
    if (!a->isSeparator())
      actions << a->objectName();
  EXPECT_EQ(actions, (QStringList{"show", "exit"}));
  EXPECT_EQ(service->trayIcon()->contextMenu(), service->trayMenu());

  // From then on the window hides to the tray as always.
  closeWindow();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(exits.isEmpty());
}

TEST_F(WindowTrayTest, WithCloseToTrayOffClosingQuitsWithCheckpoint) {
  // Stored before start(), with a second key beside it as a real settings map would have.
  store.values["app"] = QJsonObject{{"closeToTray", false}, {"other", 3}};
  start(true);
  LogTail log;
  closeWindow();
  EXPECT_EQ(shellEntries(log),
            (QStringList{"WM_CLOSE received (closeToTray=false)", "QUIT via _quit (closeToTray=false)"}));
  EXPECT_EQ(store.checkpoints, 1);
  EXPECT_EQ(exits, QList<int>{0});
  EXPECT_EQ(service->trayIcon(), nullptr) << "the icon is gone";
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTrayTest, WithoutATrayClosingQuitsInsteadOfHidingBeyondReach) {
  start(false);
  EXPECT_FALSE(service->hasTray());
  LogTail log;
  closeWindow();
  // The log names the setting, not the outcome: closeToTray is still true here, yet the missing
  // tray turns the close into a quit.
  EXPECT_EQ(shellEntries(log),
            (QStringList{"WM_CLOSE received (closeToTray=true)", "QUIT via _quit (closeToTray=true)"}));
  EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(WindowTrayTest, TheTrayMenuShowsAndQuits) {
  start(true);
  QMenu *menu = service->trayMenu();
  ASSERT_TRUE(menu);
  const QList<QAction *> actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->objectName(), "show");
  EXPECT_EQ(actions[0]->text(), "열기");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->objectName(), "exit");
  EXPECT_EQ(actions[2]->text(), "종료");

  window.hide();
  // The signal is emitted by hand, since a test cannot click an icon that the desktop draws.
  emit service->trayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window.isVisible()) << "a left click shows the window";
  window.hide();
  actions[0]->trigger();
  EXPECT_TRUE(window.isVisible());

  // After a change of language the menu is built again in it.
  setAppLang(AppLang::en);
  // The QMenu stays the same object but its actions may be replaced, so from here on they are read
  // from the menu again and not from the list taken above.
  service->refreshMenu();
  EXPECT_EQ(menu->actions()[0]->text(), parvel::tr("열기"));
  // The language is shared by the whole process, so it goes back to Korean before anything else
  // runs.
  setAppLang(AppLang::ko);

  LogTail log;
  menu->actions()[2]->trigger();
  EXPECT_EQ(exits, QList<int>{0});
  // No WM_CLOSE entry comes first: the menu quits directly, even though closeToTray is true.
  EXPECT_EQ(shellEntries(log), QStringList{"QUIT via _quit (closeToTray=true)"});
  menu->actions()[2]->trigger();
  EXPECT_EQ(exits.size(), 1) << "one quit";
}

TEST_F(WindowTrayTest, SettingsKeepTheOtherKeysAndAutostartFailsToTheCaller) {
  start(true);
  EXPECT_TRUE(service->closeToTray()) << "no map means on";
  store.values["app"] = QJsonObject{{"other", "kept"}};
  service->setCloseToTray(false);
  EXPECT_EQ(store.values["app"], (QJsonObject{{"other", "kept"}, {"closeToTray", false}}));
  EXPECT_FALSE(service->closeToTray());

  // From here on the map under "app" cannot be read. Reading falls back to true although false was
  // stored; writing has to merge with the old map, so it throws.
  store.broken.insert("app");
  EXPECT_TRUE(service->closeToTray()) << "an unreadable map falls back to the default";
  EXPECT_THROW(service->setCloseToTray(true), FormatError) << "but is not overwritten blindly";

  service->setLaunchAtStartup(true);
  EXPECT_TRUE(service->launchAtStartup());
  service->setLaunchAtStartup(false);
  EXPECT_FALSE(service->launchAtStartup());
  autostart.failOn = true;
  EXPECT_THROW(service->setLaunchAtStartup(true), AppError);
}

} // namespace
