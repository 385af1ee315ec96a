/*
 * Checks that the application's palette follows the desktop's light or dark preference, using a
 * private D-Bus daemon and a fake settings portal. A value travels from the portal to
 * DesktopColorScheme as a preference, then to ThemeFollower, which animates the current colour
 * scheme towards it. That scheme and the palette belong to the whole process, so the tests that
 * watch them first apply the light one. Named bus connections are process-wide too and are closed
 * by name, after the block holding their users has ended. Where no daemon can be started, the bus
 * tests skip themselves.
 */
#include "application/shell/desktop_color_scheme.h"
#include "core/util/startup_gate.h"
#include "data/platform/system_color_scheme.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/theme_follower.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <optional>

namespace parvel {
namespace {

using namespace std::chrono_literals;

// The desktop portal's settings interface, as much of it as the colour scheme needs.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
  // The tests use 1 for dark, 2 for light and 0 for no preference.
  uint scheme = 0;
  // Counts calls to Read, to show that the value is asked for once and not polled.
  int reads = 0;

  void announce(QDBusConnection &bus, uint value) {
    // Stored before the signal goes out, so a Read that follows the signal returns the same value.
    scheme = value;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(SystemColorScheme::kPath),
                                                     QString::fromLatin1(SystemColorScheme::kInterface),
                                                     QStringLiteral("SettingChanged"));
    // The signal wraps the value in one variant, while the reply of Read below wraps it in two;
    // the code under test must unwrap both forms.
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(value));
    bus.send(signal);
  }

public slots:
  // As the real portal, "Read" wraps the value in a second variant.
  Q_SCRIPTABLE QDBusVariant Read(const QString &ns, const QString &key) {
    // Counted before the key is looked at, so a request for any other setting would show up as
    // well.
    ++reads;
    if (ns == u"org.freedesktop.appearance" && key == u"color-scheme")
      return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
  }
};

// A private session bus for one test, started by the test.
struct PrivateBus {
  QProcess daemon;
  QString address;

  // Returns true once the daemon has printed its address, which the connections need. With
  // --nofork the daemon stays the direct child of `daemon`, so the destructor can end it. A false
  // result makes the calling test skip.
  bool start() {
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address")});
    if (!daemon.waitForStarted(10'000))
      return false;
    // The process having started is not enough: the address appears on its output only when the
    // bus is set up.
    if (!test::waitUntil([&] { return daemon.canReadLine(); }, 20s))
      return false;
    // readLine keeps the line break, which must not become part of the address.
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    return !address.isEmpty();
  }
  ~PrivateBus() {
    daemon.kill();
    // Waits for the exit, so the QProcess is not destroyed while its child still runs.
    daemon.waitForFinished(5000);
  }
};

TEST(ThemeFollower, FollowsThePortalsColourSchemeWhileRunningWithItsTransition) {
  PrivateBus bus;
  if (!bus.start())
    GTEST_SKIP() << "no dbus-daemon could be started";
  {
    // Two connections of their own to one bus, so calls and signals really pass through the daemon
    // as they would between two programs.
    QDBusConnection portalBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("fakePortal"));
    QDBusConnection appBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("application"));
    ASSERT_TRUE(portalBus.isConnected());
    ASSERT_TRUE(appBus.isConnected());
    FakePortal portal;
    portal.scheme = 2; // prefer light
    // Only slots marked Q_SCRIPTABLE are exported. The object is registered before the service
    // name, so whoever finds the name finds an object that can answer.
    ASSERT_TRUE(portalBus.registerObject(QString::fromLatin1(SystemColorScheme::kPath), &portal,
                                         QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(portalBus.registerService(QString::fromLatin1(SystemColorScheme::kService)));

    // Starts from the light scheme, the same as the portal's first value and as the follower's
    // fallback, so the first answer has nothing to change.
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    DesktopColorScheme system(appBus);
    ThemeFollower follower(&system, false);
    // Holds the progress of every frame applied; while it stays empty, no transition has run.
    QList<double> frames;
    QObject::connect(&follower, &ThemeFollower::frameApplied, [&](double t) { frames << t; });
    system.start();
    ASSERT_TRUE(test::waitUntil([&] { return system.preference().has_value(); }, 20s));
    EXPECT_EQ(portal.reads, 1);
    EXPECT_EQ(*system.preference(), ColorSchemePreference::light);
    EXPECT_FALSE(follower.animating());
    EXPECT_TRUE(frames.isEmpty()) << "already light";

    // The desktop turns dark: the scheme follows through a 200 ms transition.
    portal.announce(portalBus, 1);
    // Either sign will do: on a slow machine the 200 ms may be over before the condition is next
    // checked.
    ASSERT_TRUE(test::waitUntil([&] { return follower.animating() || currentColorScheme().dark; }, 20s));
    EXPECT_TRUE(follower.dark());
    EXPECT_EQ(follower.animation()->duration(), 200);
    ASSERT_TRUE(test::waitUntil([&] { return !follower.animating() && currentColorScheme().dark; }, 20s));
    ASSERT_FALSE(frames.isEmpty());
    // The last frame lands on exactly 1.0, so the palette compared below is the dark scheme itself
    // and not a near blend.
    EXPECT_EQ(frames.last(), 1.0);
    const ColorScheme dark = ColorScheme::fromSeed(kSeedColor, true);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark.surface);
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), dark.onSurface);

    // Back to light, then "no preference" keeps the fallback (light here).
    frames.clear();
    portal.announce(portalBus, 2);
    ASSERT_TRUE(test::waitUntil([&] { return !follower.animating() && !currentColorScheme().dark; }, 20s));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ColorScheme::fromSeed(kSeedColor, false).surface);
    frames.clear();
    portal.announce(portalBus, 0);
    // The value 0 arrives as a preference of its own, so the wait ends although the colours do not
    // change: the fallback is light and light is showing.
    ASSERT_TRUE(test::waitUntil([&] { return system.preference() == ColorSchemePreference::none; }, 20s));
    EXPECT_FALSE(follower.animating());
    EXPECT_TRUE(frames.isEmpty());
    EXPECT_FALSE(currentColorScheme().dark);
    portalBus.unregisterService(QString::fromLatin1(SystemColorScheme::kService));
  }
  // Done after the block, when the connection objects and everything using them are gone; Qt
  // closes a named connection only once its last reference is released.
  QDBusConnection::disconnectFromBus(QStringLiteral("fakePortal"));
  QDBusConnection::disconnectFromBus(QStringLiteral("application"));
}

// The session bus and the portal are not asked before the first frame: once
// the start-up gate opens, the desktop's preference is followed as always.
TEST(ThemeFollower, TheDesktopIsAskedOnceTheFirstFrameIsShown) {
  PrivateBus bus;
  if (!bus.start())
    GTEST_SKIP() << "no dbus-daemon could be started";
  {
    QDBusConnection portalBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("laterPortal"));
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal;
    portal.scheme = 1; // prefer dark
    ASSERT_TRUE(portalBus.registerObject(QString::fromLatin1(SystemColorScheme::kPath), &portal,
                                         QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(portalBus.registerService(QString::fromLatin1(SystemColorScheme::kService)));
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));

    // A failed ASSERT returns from the test early, and the destructor then still opens the gate,
    // which would otherwise stay held for later tests.
    struct Held {
      Held() { StartupGate::hold(); }
      ~Held() { StartupGate::open(); }
    } held;
    int connections = 0;
    // The follower gets a function instead of a connection, so the test can count when and how
    // often the bus is approached.
    DesktopThemeFollower desktop(false, [&] {
      ++connections;
      return QDBusConnection::connectToBus(bus.address, QStringLiteral("laterApplication"));
    });
    // Gives a start that ignored the gate the chance to show itself before the zeros are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(desktop.follower(), nullptr);
    EXPECT_EQ(portal.reads, 0);
    EXPECT_FALSE(currentColorScheme().dark);

    StartupGate::open();
    ASSERT_TRUE(test::waitUntil(
        [&] { return desktop.follower() && !desktop.follower()->animating() && currentColorScheme().dark; },
        20s));
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(portal.reads, 1);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ColorScheme::fromSeed(kSeedColor, true).surface);
    portalBus.unregisterService(QString::fromLatin1(SystemColorScheme::kService));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("laterPortal"));
  QDBusConnection::disconnectFromBus(QStringLiteral("laterApplication"));
  // Leaves the process-wide scheme light for whatever test runs next.
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

TEST(ThemeFollower, ATransitionPassesThroughColoursBetweenTheTwoSchemes) {
  const ColorScheme light = ColorScheme::fromSeed(kSeedColor, false);
  const ColorScheme dark = ColorScheme::fromSeed(kSeedColor, true);
  const ColorScheme half = ColorScheme::lerp(light, dark, 0.5);
  EXPECT_GT(half.surface.lightness(), dark.surface.lightness());
  EXPECT_LT(half.surface.lightness(), light.surface.lightness());
  EXPECT_EQ(ColorScheme::lerp(light, dark, 0.0).onSurface, light.onSurface);
  // rgba() compares 8 bits per channel, so rounding in QColor's finer 16-bit channels does not
  // count as a difference.
  EXPECT_EQ(ColorScheme::lerp(light, dark, 1.0).onSurface.rgba(), dark.onSurface.rgba());
  // The flag is not blended; it switches somewhere between 0.2 and 0.8, so a scheme in
  // mid-transition still counts as one or the other.
  EXPECT_FALSE(ColorScheme::lerp(light, dark, 0.2).dark);
  EXPECT_TRUE(ColorScheme::lerp(light, dark, 0.8).dark);
}

// Without a portal on the bus nothing is ever reported and the scheme stays.
TEST(ThemeFollower, WithoutAPortalTheSchemeStays) {
  PrivateBus bus;
  if (!bus.start())
    GTEST_SKIP() << "no dbus-daemon could be started";
  {
    QDBusConnection appBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("lonely"));
    ASSERT_TRUE(appBus.isConnected());
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    DesktopColorScheme system(appBus);
    ThemeFollower follower(&system, false);
    system.start();
    // The failed call comes back as an error, which changes nothing.
    auto *call = system.findChild<QDBusPendingCallWatcher *>();
    ASSERT_NE(call, nullptr);
    QSignalSpy answered(call, &QDBusPendingCallWatcher::finished);
    ASSERT_TRUE(answered.wait(10000));
    EXPECT_FALSE(system.preference().has_value());
    EXPECT_FALSE(currentColorScheme().dark);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
}

} // namespace
} // namespace parvel

#include "theme_follower_test.moc"
