// Read-aloud on the desktop's media controls: a private session bus started by
// dbus-run-session for a child run of this test, and the player called there
// the way a desktop applet calls it.
#include "application/speech/speech_controller.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "data/platform/mpris_player.h"
#include "data/platform/session_bus.h"
#include "support/async_wait.h"
#include "support/fake_tts_engine.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>

namespace parvel {
namespace {

using namespace std::chrono_literals;
using testing::FakeTtsEngine;

constexpr const char *kChildMode = "PARVEL_MPRIS_CHILD";
const QString kText = QStringLiteral("아침 안개가 흩어졌다. 그는 다리에 기대었다. 바람이 불었다.");

// The applet's own connection to the bus; its calls wait without blocking
// the player, which answers on this thread.
struct Applet {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("applet"));
  ~Applet() { QDBusConnection::disconnectFromBus(QStringLiteral("applet")); }

  QDBusMessage call(const QString &interface, const QString &method, const QList<QVariant> &args = {}) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(QString::fromLatin1(MprisPlayer::kService),
                                       QString::fromLatin1(MprisPlayer::kPath), interface, method);
    m.setArguments(args);
    QDBusPendingCall pending = bus.asyncCall(m, 10'000);
    EXPECT_TRUE(test::waitUntil([&] { return pending.isFinished(); }, 15s));
    return pending.reply();
  }
  QVariant property(const QString &name) {
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {QString::fromLatin1(MprisPlayer::kPlayerInterface), name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
      return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  QVariantMap metadata() {
    QVariantMap out;
    const QVariant v = property(QStringLiteral("Metadata"));
    if (v.canConvert<QDBusArgument>())
      v.value<QDBusArgument>() >> out;
    else
      out = v.toMap();
    return out;
  }
  void press(const char *method) {
    const QDBusMessage reply =
        call(QString::fromLatin1(MprisPlayer::kPlayerInterface), QString::fromLatin1(method));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << reply.errorMessage().toStdString();
  }
  bool playerOnBus() {
    QDBusPendingCall pending = bus.interface()->asyncCall(QStringLiteral("NameHasOwner"),
                                                          QString::fromLatin1(MprisPlayer::kService));
    EXPECT_TRUE(test::waitUntil([&] { return pending.isFinished(); }, 15s));
    const QDBusMessage reply = pending.reply();
    return !reply.arguments().isEmpty() && reply.arguments().first().toBool();
  }
};

void childOnBus() {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  const std::shared_ptr<MprisPlayer> player = MprisPlayer::create();
  ASSERT_TRUE(player);
  auto owned = std::make_unique<FakeTtsEngine>();
  FakeTtsEngine *engine = owned.get();
  TtsController tts(std::move(owned), nullptr);
  tts.setHandler(player);
  tts.setTitle(QStringLiteral("안개 낀 강"));
  Applet applet;
  ASSERT_TRUE(applet.bus.isConnected());
  EXPECT_FALSE(applet.playerOnBus()); // nothing to show before speech

  spawn(tts.playFrom(0, kText, QStringLiteral("book-1")));
  ASSERT_TRUE(test::waitUntil([&] { return engine->speaking(); }));
  ASSERT_TRUE(test::waitUntil([&] { return applet.playerOnBus(); }));
  EXPECT_EQ(applet.property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
  const QVariantMap meta = applet.metadata();
  EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("안개 낀 강"));
  EXPECT_GT(meta.value(QStringLiteral("mpris:length")).toLongLong(), 0);
  // Only the title and durations: nothing of the book's text.
  EXPECT_EQ(meta.keys(), (QStringList{"mpris:length", "mpris:trackid", "xesam:title"}));
  for (const QVariant &v : meta)
    EXPECT_FALSE(kText.contains(v.toString()) && !v.toString().isEmpty()) << v.toString().toStdString();
  EXPECT_TRUE(applet.property(QStringLiteral("CanGoNext")).toBool());

  // PlayPause from the bus pauses the controller, and again resumes it.
  applet.press("PlayPause");
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::paused; }));
  EXPECT_EQ(applet.property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
  applet.press("PlayPause");
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::playing; }));
  EXPECT_EQ(applet.property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
  // Next and Previous skip sentences; Pause and Play are the controller's own.
  ASSERT_EQ(tts.state().index, 0);
  applet.press("Next");
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().index == 1 && engine->speaking(); }));
  EXPECT_EQ(engine->spokenTexts().last(), QStringLiteral("그는 다리에 기대었다."));
  applet.press("Previous");
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().index == 0 && engine->speaking(); }));
  applet.press("Pause");
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::paused; }));
  applet.press("Play");
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::playing; }));

  // Stop ends speech and takes the item, and the player, off the bus.
  applet.press("Stop");
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::stopped; }));
  EXPECT_FALSE(player->hasItem());
  ASSERT_TRUE(test::waitUntil([&] { return !applet.playerOnBus(); }));
}

// The desktop's own tool, run against the child's bus; the player answers on
// this thread, so the wait keeps the event loop turning.
QString playerctl(const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=app.parvel.Parvel")} + args);
  EXPECT_TRUE(test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30s));
  return QString::fromLocal8Bit(p.readAll()).trimmed();
}

void childBookOpen() {
  const std::shared_ptr<MprisPlayer> player = MprisPlayer::create();
  ASSERT_TRUE(player);
  auto owned = std::make_unique<FakeTtsEngine>();
  FakeTtsEngine *engine = owned.get();
  TtsController tts(std::move(owned), nullptr);
  tts.setHandler(player);
  tts.setTitle(QStringLiteral("긴 강"));
  // Sixty sentences of 30 characters: 1,800 characters, 300 s at the first estimate of 6 a second.
  QString text;
  for (int i = 0; i < 60; ++i)
    text +=
        QStringLiteral("문장 %1 은 여기서 끝이 납니").arg(i, 2, 10, QChar(u'0')).leftJustified(28, u'다') +
        QStringLiteral(".\n");
  // The open reader: its play starts speech at its place, which a seek while
  // stopped moves.
  qint64 readerAt = 0;
  qint64 readerPlace = 0;
  const quint64 key = tts.setStarter(
      [&] {
        readerAt = readerPlace;
        spawn(tts.playFrom(readerAt, text, QStringLiteral("book-long")));
      },
      QStringLiteral("book-long"), [&](qint64 offset) { readerPlace = offset; });
  Applet applet;
  spawn(tts.playFrom(0, text, QStringLiteral("book-long")));
  ASSERT_TRUE(test::waitUntil([&] { return engine->speaking() && applet.playerOnBus(); }));
  ASSERT_EQ(text.size(), 1800);
  EXPECT_TRUE(applet.property(QStringLiteral("CanSeek")).toBool());
  EXPECT_EQ(applet.property(QStringLiteral("Rate")).toDouble(), 1.0);
  const qlonglong length = applet.metadata().value(QStringLiteral("mpris:length")).toLongLong();
  EXPECT_EQ(length, 300'000'000); // the whole text at the estimate

  // `playerctl position 30` moves speech to the sentence at 30 s (character 180).
  playerctl({QStringLiteral("position"), QStringLiteral("30")});
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().sentStart <= 180 && tts.state().sentEnd > 180; }));
  ASSERT_TRUE(test::waitUntil([&] { return engine->speaking(); }));
  EXPECT_EQ(engine->spokenTexts().last(),
            text.mid(tts.state().sentStart, tts.state().sentEnd - tts.state().sentStart));
  const qint64 at = tts.state().sentStart;
  // The position reported is that sentence's start by the same estimate.
  EXPECT_EQ(applet.property(QStringLiteral("Position")).toLongLong(), at * 1'000'000 / 6);
  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
  // Relative seeks and one past the end stay inside the item.
  playerctl({QStringLiteral("position"), QStringLiteral("10-")});
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().sentStart <= 120 && tts.state().sentEnd > 120; }));
  // Past the end: ignored, as the protocol has it (the call returns once the player answered).
  const qint64 before = tts.state().sentStart;
  playerctl({QStringLiteral("position"), QStringLiteral("9999")});
  EXPECT_EQ(tts.state().sentStart, before);

  playerctl({QStringLiteral("pause")});
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::paused; }));
  EXPECT_EQ(applet.property(QStringLiteral("Rate")).toDouble(), 0.0);
  const qint64 pausedAt = tts.state().sentStart;

  // Stop keeps the player while the book is open, with the book as its item
  // at the sentence spoken last (the reader's place after a stop).
  playerctl({QStringLiteral("stop")});
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::stopped; }));
  readerPlace = tts.state().sentStart;
  EXPECT_EQ(readerPlace, pausedAt);
  EXPECT_TRUE(applet.playerOnBus());
  // Held at the place, where play goes on: paused, as the protocol has it
  // (stopped would tell the desktop the position is 0).
  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));
  EXPECT_TRUE(applet.property(QStringLiteral("CanPlay")).toBool());
  EXPECT_EQ(applet.property(QStringLiteral("Rate")).toDouble(), 0.0);
  EXPECT_TRUE(applet.property(QStringLiteral("CanSeek")).toBool());
  EXPECT_EQ(applet.metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("긴 강"));
  EXPECT_EQ(applet.property(QStringLiteral("Position")).toLongLong(), pausedAt * 1'000'000 / 6);
  // The desktop's own tool reads that place's time too.
  EXPECT_NEAR(playerctl({QStringLiteral("position")}).toDouble(), pausedAt / 6.0, 0.001);

  // A seek while stopped moves the place to the sentence at that time; speech stays stopped.
  playerctl({QStringLiteral("position"), QStringLiteral("60")});
  ASSERT_TRUE(test::waitUntil([&] { return readerPlace <= 360 && readerPlace + 30 > 360; }));
  EXPECT_EQ(tts.state().status, TtsStatus::stopped);
  EXPECT_FALSE(engine->speaking());
  EXPECT_EQ(tts.state().sentStart, readerPlace);
  EXPECT_EQ(applet.property(QStringLiteral("Position")).toLongLong(), readerPlace * 1'000'000 / 6);
  EXPECT_NEAR(playerctl({QStringLiteral("position")}).toDouble(), readerPlace / 6.0, 0.001);
  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));
  const qint64 sought = readerPlace;
  // And relative to it.
  playerctl({QStringLiteral("position"), QStringLiteral("10+")});
  ASSERT_TRUE(test::waitUntil([&] { return readerPlace <= 420 && readerPlace + 30 > 420; }));
  readerPlace = sought;

  // Play starts speech at the reader's place.
  playerctl({QStringLiteral("play")});
  ASSERT_TRUE(
      test::waitUntil([&] { return tts.state().status == TtsStatus::playing && engine->speaking(); }));
  EXPECT_EQ(readerAt, sought);
  EXPECT_EQ(tts.state().sentStart, sought);
  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));

  // The book closes: stopped, the player leaves the bus.
  tts.clearStarter(key);
  test::wait(tts.stop());
  ASSERT_TRUE(test::waitUntil([&] { return !applet.playerOnBus(); }));
}

// A book freshly opened in a reader, speech never started in the process:
// the player is on the bus, and its play starts reading at the reader's place.
void childFreshBook() {
  const std::shared_ptr<MprisPlayer> player = MprisPlayer::create();
  ASSERT_TRUE(player);
  auto owned = std::make_unique<FakeTtsEngine>();
  FakeTtsEngine *engine = owned.get();
  TtsController tts(std::move(owned), nullptr);
  tts.setHandler(player);
  Applet applet;
  EXPECT_FALSE(applet.playerOnBus());
  const qint64 place = kText.indexOf(QStringLiteral("그는"));
  const quint64 key = tts.setStarter(
      [&] {
        tts.setTitle(QStringLiteral("안개 낀 강"));
        spawn(tts.playFrom(place, kText, QStringLiteral("book-1")));
      },
      QStringLiteral("book-1"), [](qint64) {});
  ASSERT_TRUE(test::waitUntil([&] { return applet.playerOnBus(); }));
  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
  EXPECT_TRUE(applet.property(QStringLiteral("CanPlay")).toBool());
  EXPECT_TRUE(engine->spoken.isEmpty());

  playerctl({QStringLiteral("play")});
  ASSERT_TRUE(test::waitUntil([&] { return engine->speaking(); }));
  EXPECT_EQ(engine->spokenTexts().first(), QStringLiteral("그는 다리에 기대었다."));
  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
  EXPECT_EQ(applet.metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("안개 낀 강"));

  // The book closes while speech is stopped: the player leaves the bus.
  test::wait(tts.stop());
  EXPECT_TRUE(applet.playerOnBus());
  tts.clearStarter(key);
  ASSERT_TRUE(test::waitUntil([&] { return !applet.playerOnBus(); }));
  EXPECT_FALSE(player->hasItem());
}

std::atomic<int> g_forks{0};

// As the application starts on a desktop without a session bus but with a
// display: the media controls are not made, and no process is forked to make
// a bus for them (libdbus autolaunches one with fork()).
void childWithoutBusAddress() {
  EXPECT_FALSE(sessionBusKnown());
  keepLibrariesFromStartingASessionBus();
  pthread_atfork([] { ++g_forks; }, nullptr, nullptr);
  const std::shared_ptr<MprisPlayer> player = MprisPlayer::create();
  EXPECT_FALSE(player);
  EXPECT_EQ(g_forks.load(), 0);
}

void childWithoutBus() {
  // As the application starts: no bus, no handler, and speech as before.
  const std::shared_ptr<MprisPlayer> player = MprisPlayer::create();
  EXPECT_FALSE(player);
  ProviderContainer providers({ttsAudioHandlerProvider.overrideWithValue(TtsAudioHandlerPtr(player))});
  EXPECT_FALSE(providers.read(ttsAudioHandlerProvider));
  auto owned = std::make_unique<FakeTtsEngine>();
  FakeTtsEngine *engine = owned.get();
  TtsController tts(std::move(owned), nullptr);
  tts.setHandler(providers.read(ttsAudioHandlerProvider));
  EXPECT_FALSE(tts.handler());
  spawn(tts.playFrom(0, kText, QStringLiteral("book-1")));
  ASSERT_TRUE(test::waitUntil([&] { return engine->speaking(); }));
  EXPECT_EQ(tts.state().status, TtsStatus::playing);
  engine->finishCurrent();
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().index == 1 && engine->speaking(); }));
  test::wait(tts.pause());
  EXPECT_EQ(tts.state().status, TtsStatus::paused);
  test::wait(tts.stop());
  EXPECT_EQ(tts.state().status, TtsStatus::stopped);
}

int runChild(const QString &mode, const QStringList &wrapper, QProcessEnvironment env, QString *output) {
  env.insert(QString::fromLatin1(kChildMode), mode);
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  QStringList args = wrapper;
  args << QCoreApplication::applicationFilePath()
       << QStringLiteral("--gtest_filter=%1.%2")
              .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
  const QString program = args.takeFirst();
  p.start(program, args);
  if (!p.waitForFinished(120'000)) {
    p.kill();
    p.waitForFinished();
    *output = QStringLiteral("child timed out: ") + QString::fromLocal8Bit(p.readAll());
    return -1;
  }
  *output = QString::fromLocal8Bit(p.readAll());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(MediaSession, TheDesktopSeesAndControlsSpeechOnTheSessionBus) {
  if (qEnvironmentVariable(kChildMode) == u"bus") {
    childOnBus();
    return;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
    GTEST_SKIP() << "dbus-run-session not found";
  QString output;
  const int code = runChild(QStringLiteral("bus"), {QStringLiteral("dbus-run-session"), QStringLiteral("--")},
                            QProcessEnvironment::systemEnvironment(), &output);
  EXPECT_EQ(code, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(MediaSession, PlayerctlSeeksAndStopThenPlayWorkWhileTheBookIsOpen) {
  if (qEnvironmentVariable(kChildMode) == u"book") {
    childBookOpen();
    return;
  }
  for (const char *tool : {"dbus-run-session", "playerctl"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      GTEST_SKIP() << tool << " not found";
  QString output;
  const int code =
      runChild(QStringLiteral("book"), {QStringLiteral("dbus-run-session"), QStringLiteral("--")},
               QProcessEnvironment::systemEnvironment(), &output);
  EXPECT_EQ(code, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(MediaSession, AFreshlyOpenedBookIsOnTheBusAndPlayerctlPlayReadsIt) {
  if (qEnvironmentVariable(kChildMode) == u"fresh") {
    childFreshBook();
    return;
  }
  for (const char *tool : {"dbus-run-session", "playerctl"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      GTEST_SKIP() << tool << " not found";
  QString output;
  const int code =
      runChild(QStringLiteral("fresh"), {QStringLiteral("dbus-run-session"), QStringLiteral("--")},
               QProcessEnvironment::systemEnvironment(), &output);
  EXPECT_EQ(code, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(MediaSession, WithoutABusNothingIsPublishedAndSpeechRunsUnchanged) {
  if (qEnvironmentVariable(kChildMode) == u"nobus") {
    childWithoutBus();
    return;
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  QString output;
  const int code = runChild(QStringLiteral("nobus"), {}, env, &output);
  EXPECT_EQ(code, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(MediaSession, WithNoBusAddressNoBusIsStartedForTheMediaControls) {
  if (qEnvironmentVariable(kChildMode) == u"noaddress") {
    childWithoutBusAddress();
    return;
  }
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());  // no bus socket in it
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9999")); // a display no server answers
  QString output;
  const int code = runChild(QStringLiteral("noaddress"), {}, env, &output);
  EXPECT_EQ(code, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

} // namespace
} // namespace parvel
