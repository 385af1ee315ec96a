// Read-aloud over the system's own engines while the sound server goes away:
// a PulseAudio of the test's own (a null sink, its own runtime folder) plays
// the speech and is killed under a running read-aloud, in a child run of this
// test that must live on, end the run with the failure line and keep its place.
#include "application/async/spawn.h"
#include "application/speech/speech_controller.h"
#include "core/i18n/tr.h"
#include "data/tts/audio_server_watch.h"
#include "data/tts/platform_tts_engine.h"
#include "data/tts/qt_speech_client.h"
#include "support/async_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextToSpeech>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

// libspeechd parses its voice lists with strstr over the whole reply, which
// the address sanitizer's checking wrapper turns quadratic.
extern "C" const char *__asan_default_options() {
  return "intercept_strstr=0";
}

namespace parvel {
namespace {

using namespace std::chrono_literals;

constexpr const char *kChildEngine = "PARVEL_AUDIO_LOSS_ENGINE";
constexpr const char *kPeerPid = "PARVEL_AUDIO_PEER_PID";

// Long sentences: the server dies while one of them is being spoken.
QString bookText() {
  QString text;
  for (int i = 1; i <= 8; ++i)
    text += QStringLiteral("Sentence number %1 is long enough to keep any voice busy for several seconds "
                           "while the sound server is taken away from under it. ")
                .arg(i);
  return text;
}

// Whether the sound server plays a stream now, as its own client tool sees it.
bool serverPlaysAStream() {
  QProcess pactl;
  pactl.start(QStringLiteral("pactl"),
              {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
  if (!pactl.waitForFinished(10'000))
    return false;
  return pactl.exitCode() == 0 && !pactl.readAllStandardOutput().trimmed().isEmpty();
}

void childRun(const QString &engineName) {
  setAppLang(AppLang::ko);
  auto owned = std::make_unique<QtSpeechClient>(QStringList{engineName});
  QtSpeechClient *client = owned.get();
  TtsController tts(std::make_unique<PlatformTtsEngine>(std::move(owned)), nullptr);
  QSignalSpy failed(&tts, &TtsController::engineFailed);
  spawn(tts.playFrom(0, bookText(), QStringLiteral("book-1")));
  // Speaking for real: the engine plays a stream on the server, and the watch sees the server.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return tts.state().status == TtsStatus::playing && client->audioWatch().connected() &&
               serverPlaysAStream();
      },
      120s))
      << "engine " << client->engineName().toStdString() << " never played";
  ASSERT_EQ(client->engineName(), engineName);
  const qint64 index = tts.state().index;
  const qint64 start = tts.state().sentStart;

  ASSERT_EQ(::kill(qEnvironmentVariable(kPeerPid).toInt(), SIGKILL), 0);
  // Bounded only to end a broken run: longer than any of the engine's own
  // time-outs, so what ends the run is told by its line below.
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::stopped; }, 150s))
      << "the run went on without a sound server";
  EXPECT_TRUE(tts.lastRunFailed());
  EXPECT_FALSE(tts.state().completed);
  // The place is kept: the sentence under way when the sound went, or (when
  // the engine ended it just before the loss was seen) the one after it.
  EXPECT_GE(tts.state().index, index);
  EXPECT_LE(tts.state().index, index + 1);
  EXPECT_GE(tts.state().sentStart, start);
  // The line in the UI language names the lost output, however the engine
  // ended the sentence (a run ended by a stall or a silent sentence says
  // otherwise: the loss was not what ended it).
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(failed[0][0].toString(),
            QStringLiteral("읽어주기를 시작하지 못했습니다: 오디오 출력이 끊겼습니다"));

  // Asked again, a short book, with the server still gone: no crash, and no
  // run that races through the book or hangs.
  auto outcome = std::make_shared<std::optional<bool>>(); // whether the start was thrown
  spawn([](TtsController *c, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    try {
      co_await c->playFrom(0, QStringLiteral("Is anybody there? Nobody answers at all."),
                           QStringLiteral("book-2"));
      *out = false;
    } catch (const std::exception &) {
      *out = true; // as to the application's handler
    }
  }(&tts, outcome));
  ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }, 120s));
  // A start that got through ends its run as the first one did.
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::stopped; }, 60s));
  EXPECT_TRUE(**outcome || tts.lastRunFailed());
  EXPECT_FALSE(tts.engineReady());
  EXPECT_FALSE(tts.state().completed);
}

struct SoundServer {
  QTemporaryDir root;
  QProcess pulse;

  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    e.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    e.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    e.remove(QStringLiteral("PULSE_SERVER"));
    e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return e;
  }

  // speech-dispatcher as a desktop has it (its daemon spawned on first use,
  // espeak-ng playing through the session's sound server), kept in this folder.
  void writeSpeechConfig() {
    const QString cfg = root.filePath(QStringLiteral("config/speech-dispatcher"));
    QDir().mkpath(cfg);
    QFile conf(cfg + QStringLiteral("/speechd.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("AudioOutputMethod \"pulse\"\nDefaultModule espeak-ng\n"
               "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\nTimeout 600\n");
  }

  bool start() {
    if (!root.isValid())
      return false;
    for (const char *dir : {"run", "home", "config", "cache"})
      QDir().mkpath(root.filePath(QString::fromLatin1(dir)));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeSpeechConfig();
    pulse.setProcessEnvironment(env());
    pulse.setProcessChannelMode(QProcess::MergedChannels);
    pulse.start(QStringLiteral("pulseaudio"),
                {QStringLiteral("--daemonize=no"), QStringLiteral("-n"),
                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                 QStringLiteral("--load=module-null-sink sink_name=reading"),
                 QStringLiteral("--load=module-native-protocol-unix")});
    if (!pulse.waitForStarted(10'000))
      return false;
    // Up once its own client tool is answered.
    return test::waitUntil(
        [&] {
          QProcess pactl;
          pactl.setProcessEnvironment(env());
          pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
          return pulse.state() == QProcess::Running && pactl.waitForFinished(5'000) && pactl.exitCode() == 0;
        },
        20s);
  }

  // The processes this run started that are still there: the speech-dispatcher
  // daemon the child spawned and its output modules, found by the runtime
  // folder they inherited (the daemon leaves its spawner's process group).
  QList<int> spawnedProcesses() const {
    const QByteArray mark = "XDG_RUNTIME_DIR=" + root.filePath(QStringLiteral("run")).toLocal8Bit();
    QList<int> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool number = false;
      const int pid = entry.toInt(&number);
      if (!number || pid == ::getpid())
        continue;
      QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
      if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark))
        out << pid;
    }
    return out;
  }

  // Kills them (SIGKILL: a daemon that lost its sound server may not answer
  // SIGTERM); true once none is left.
  bool endSpawned() {
    for (const int pid : spawnedProcesses())
      ::kill(pid, SIGKILL);
    return test::waitUntil([&] { return spawnedProcesses().isEmpty(); }, 20s);
  }

  ~SoundServer() {
    if (pulse.state() != QProcess::NotRunning) {
      pulse.kill();
      pulse.waitForFinished(10'000);
    }
    endSpawned();
  }
};

class AudioLoss : public ::testing::TestWithParam<const char *> {};

TEST_P(AudioLoss, KillingTheSoundServerUnderReadAloudEndsTheRunAndKeepsThePlace) {
  const QString engine = QString::fromLatin1(GetParam());
  if (qEnvironmentVariable(kChildEngine) == engine) {
    childRun(engine);
    return;
  }
  for (const char *tool : {"pulseaudio", "pactl"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      GTEST_SKIP() << tool << " not installed";
  if (!QTextToSpeech::availableEngines().contains(engine))
    GTEST_SKIP() << "no " << engine.toStdString() << " plug-in";
  SoundServer server;
  ASSERT_TRUE(server.start()) << QString::fromLocal8Bit(server.pulse.readAll()).toStdString();

  QProcessEnvironment env = server.env();
  env.insert(QString::fromLatin1(kChildEngine), engine);
  env.insert(QString::fromLatin1(kPeerPid), QString::number(server.pulse.processId()));
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=%1.%2")
                   .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))});
  ASSERT_TRUE(child.waitForStarted(10'000));
  const bool ended = child.waitForFinished(400'000);
  const QString output = QString::fromLocal8Bit(child.readAll());
  if (!ended) {
    child.kill();
    child.waitForFinished();
  }
  ASSERT_TRUE(ended) << "the child never ended: " << output.toStdString();
  // The process lives through the loss: it ends on its own, every check passed.
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
  EXPECT_TRUE(server.pulse.waitForFinished(10'000)) << "the sound server was not killed";
  // The daemon the child spawned waits for clients long after it (as a
  // desktop's does): the test ends it, and no process of this run outlives it.
  if (engine == u"speechd") {
    EXPECT_FALSE(server.spawnedProcesses().isEmpty());
  }
  EXPECT_TRUE(server.endSpawned());
  EXPECT_TRUE(server.spawnedProcesses().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Engines, AudioLoss, ::testing::Values("speechd", "flite"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                           return std::string(p.param);
                         });

} // namespace
} // namespace parvel
