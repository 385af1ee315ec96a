// Read-aloud over the system's own engines while the sound server goes away:
// a PulseAudio of the test's own (a null sink, its own runtime folder) plays
// the speech and is killed under a running read-aloud, in a child run of this
// test that must live on, end the run with the failure line and keep its place.
#include "application/async/spawn.h"
#include "application/shell/broken_pipes.h"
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

#include <algorithm>
#include <csignal>
#include <cstdio>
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

// The test's own sound server in this process's runtime folder: a null
// sink, no idle exit; up once its own client tool is answered.
bool startSoundServer(QProcess &pulse,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
  pulse.setProcessEnvironment(env);
  pulse.start(QStringLiteral("pulseaudio"),
              {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
               QStringLiteral("--disable-shm=yes"),
               // The one killed before may not be reaped yet: its pid file would hold this one back.
               QStringLiteral("--use-pid-file=no"),
               QStringLiteral("--load=module-null-sink sink_name=reading"),
               QStringLiteral("--load=module-native-protocol-unix")});
  if (!pulse.waitForStarted(10'000))
    return false;
  return test::waitUntil(
      [&] {
        QProcess pactl;
        pactl.setProcessEnvironment(env);
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        return pulse.state() == QProcess::Running && pactl.waitForFinished(5'000) && pactl.exitCode() == 0;
      },
      20s);
}

void childRun(const QString &engineName) {
  // The process is set up as the program's main sets it up: a daemon that
  // goes away under a write never ends it.
  keepBrokenPipesFromEndingTheProcess();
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
  // It was reading: the line says reading stopped, not that it did not start.
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(failed[0][0].toString(), QStringLiteral("오디오 출력이 끊겨 읽어주기를 멈췄습니다"));

  // Asked again, a short book, with the server still gone: no crash, no run
  // that races through the book or hangs, nothing thrown, and a line that
  // says why.
  auto outcome = std::make_shared<std::optional<bool>>(); // whether the start was thrown
  const auto playAndCatch = [&](const QString &text, const QString &key) {
    outcome->reset();
    spawn([](TtsController *c, QString t, QString k,
             std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
      try {
        co_await c->playFrom(0, t, k);
        *out = false;
      } catch (const std::exception &) {
        *out = true; // as to the application's handler
      }
    }(&tts, text, key, outcome));
  };
  playAndCatch(QStringLiteral("Is anybody there? Nobody answers at all."), QStringLiteral("book-2"));
  ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }, 120s));
  EXPECT_FALSE(**outcome);
  // A start that got through ends its run as the first one did.
  ASSERT_TRUE(test::waitUntil([&] { return tts.state().status == TtsStatus::stopped; }, 60s));
  ASSERT_TRUE(test::waitUntil([&] { return failed.size() == 2; }, 60s));
  EXPECT_FALSE(tts.engineReady());
  EXPECT_FALSE(tts.state().completed);

  // The sound server comes back (as a desktop restarts it). The next play
  // reads aloud through a new engine, or its line says why it cannot. Only
  // flite's answer is checked here: a speech-dispatcher daemon that lost its
  // output can leave libspeechd waiting for a reply that never comes, which
  // no test of this process can bound.
  if (engineName != u"flite")
    return;
  QProcess again;
  again.setProcessChannelMode(QProcess::MergedChannels);
  ASSERT_TRUE(startSoundServer(again));
  const int linesBefore = int(failed.size());
  playAndCatch(bookText(), QStringLiteral("book-3"));
  ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }, 120s));
  EXPECT_FALSE(**outcome);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return int(failed.size()) > linesBefore ||
               (tts.state().status == TtsStatus::playing && serverPlaysAStream());
      },
      120s))
      << "play did nothing once the sound server was back";
  if (int(failed.size()) > linesBefore) {
    // flite cannot play again in this process: the line says so, in the UI language.
    EXPECT_EQ(engineName, QStringLiteral("flite"));
    EXPECT_EQ(failed.last()[0].toString(),
              QStringLiteral("읽어주기를 시작하지 못했습니다: 오디오 출력이 끊긴 뒤에는 Parvel을 다시 "
                             "시작해야 합니다"));
    EXPECT_EQ(tts.state().status, TtsStatus::stopped);
  } else {
    std::fprintf(stderr, "read aloud again through %s\n", qPrintable(client->engineName()));
    EXPECT_EQ(tts.bookKey(), QStringLiteral("book-3"));
    test::wait(tts.stop());
  }
  again.kill();
  again.waitForFinished(10'000);
}

constexpr const char *kDaemonGone = "PARVEL_SPEECH_DAEMON_GONE";

// The processes that inherited this runtime folder, found through /proc: a
// daemon this run spawned leaves its spawner's process group. With `names`,
// only those whose command starts with one of them.
QList<int> processesInheriting(const QByteArray &runtimeFolder, const QList<QByteArray> &names = {}) {
  const QByteArray mark = "XDG_RUNTIME_DIR=" + runtimeFolder;
  QList<int> out;
  for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const int pid = entry.toInt(&number);
    if (!number || pid == ::getpid())
      continue;
    if (!names.isEmpty()) {
      QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
      if (!comm.open(QIODevice::ReadOnly))
        continue;
      const QByteArray name = comm.readAll();
      if (std::none_of(names.begin(), names.end(), [&](const QByteArray &n) { return name.startsWith(n); }))
        continue;
    }
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark))
      out << pid;
  }
  return out;
}

// The speech-dispatcher daemon this run spawned and its output modules: the
// modules hold the daemon's client sockets too.
QList<int> speechDaemonPids() {
  return processesInheriting(qgetenv("XDG_RUNTIME_DIR"), {"speech-dispatch", "sd_"});
}

// The daemon killed under read-aloud, with its modules: its socket is closed
// under the engine's client library, whose next commands write to it. The process
// lives through them, and the run ends.
void daemonGoneRun() {
  keepBrokenPipesFromEndingTheProcess();
  setAppLang(AppLang::ko);
  auto owned = std::make_unique<QtSpeechClient>(QStringList{QStringLiteral("speechd")});
  QtSpeechClient *client = owned.get();
  TtsController tts(std::make_unique<PlatformTtsEngine>(std::move(owned)), nullptr);
  QSignalSpy failed(&tts, &TtsController::engineFailed);
  spawn(tts.playFrom(0, bookText(), QStringLiteral("book-1")));
  ASSERT_TRUE(
      test::waitUntil([&] { return tts.state().status == TtsStatus::playing && serverPlaysAStream(); }, 120s))
      << "engine " << client->engineName().toStdString() << " never played";
  const QList<int> daemon = speechDaemonPids();
  ASSERT_FALSE(daemon.isEmpty());
  for (const int pid : daemon)
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(test::waitUntil([&] { return speechDaemonPids().isEmpty(); }, 20s));
  const qsizetype failuresBefore = failed.size();
  // The next commands would reach the closed socket: stopping, then reading
  // again, which a fresh engine (its daemon spawned anew) speaks aloud.
  auto done = std::make_shared<std::optional<bool>>(); // whether a command was thrown
  spawn([](TtsController *c, std::shared_ptr<std::optional<bool>> d) -> QCoro::Task<> {
    try {
      co_await c->stop();
      co_await c->playFrom(0, bookText(), QStringLiteral("book-2"));
      *d = false;
    } catch (const std::exception &) {
      *d = true;
    }
  }(&tts, done));
  ASSERT_TRUE(test::waitUntil([&] { return done->has_value(); }, 120s))
      << "the commands after the daemon went never ended";
  EXPECT_FALSE(**done);
  // A fresh engine reads aloud (its daemon spawned anew), or the run ends
  // with its line; it never hangs.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return (tts.state().status == TtsStatus::playing && !speechDaemonPids().isEmpty() &&
                serverPlaysAStream()) ||
               (tts.state().status == TtsStatus::stopped && failed.size() > failuresBefore);
      },
      150s))
      << "reading again after the daemon went neither played nor ended";
  EXPECT_EQ(tts.bookKey(), QStringLiteral("book-2"));
  std::fprintf(stderr, "[ figures ] after the daemon went: %s\n",
               failed.size() == failuresBefore
                   ? "read aloud through a fresh engine"
                   : qPrintable(QStringLiteral("ended with: ") + failed.last()[0].toString()));
  test::wait(tts.stop());
  std::fprintf(stderr, "lived through the speech daemon's end\n");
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
    pulse.setProcessChannelMode(QProcess::MergedChannels);
    return startSoundServer(pulse, env());
  }

  // The processes this run started that are still there: the speech-dispatcher
  // daemon the child spawned and its output modules.
  QList<int> spawnedProcesses() const {
    return processesInheriting(root.filePath(QStringLiteral("run")).toLocal8Bit());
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

struct ChildRun {
  bool ended = false;
  QProcess::ExitStatus status = QProcess::NormalExit;
  int code = 0;
  QString output;
};

// Runs the current test again in a child process with `env`, waiting at most
// `waitMs` for it to end (a child that does not is killed).
ChildRun runThisTestInAChild(const QProcessEnvironment &env, int waitMs) {
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=%1.%2")
                   .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))});
  ChildRun run;
  if (!child.waitForStarted(10'000)) {
    run.output = QStringLiteral("the child did not start");
    return run;
  }
  run.ended = child.waitForFinished(waitMs);
  run.output = QString::fromLocal8Bit(child.readAll());
  if (!run.ended) {
    child.kill();
    child.waitForFinished();
  }
  run.status = child.exitStatus();
  run.code = child.exitCode();
  return run;
}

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
  const ChildRun child = runThisTestInAChild(env, 400'000);
  const QString &output = child.output;
  ASSERT_TRUE(child.ended) << "the child never ended: " << output.toStdString();
  // The process lives through the loss: it ends on its own, every check passed.
  EXPECT_EQ(child.status, QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(child.code, 0) << output.toStdString();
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

TEST(SpeechDaemonLoss, KillingSpeechDispatcherUnderReadAloudNeverEndsTheProcess) {
  if (qEnvironmentVariableIsSet(kDaemonGone)) {
    daemonGoneRun();
    return;
  }
  for (const char *tool : {"pulseaudio", "pactl", "speech-dispatcher"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      GTEST_SKIP() << tool << " not installed";
  if (!QTextToSpeech::availableEngines().contains(QStringLiteral("speechd")))
    GTEST_SKIP() << "no speechd plug-in";
  SoundServer server;
  ASSERT_TRUE(server.start()) << QString::fromLocal8Bit(server.pulse.readAll()).toStdString();
  QProcessEnvironment env = server.env();
  env.insert(QString::fromLatin1(kDaemonGone), QStringLiteral("1"));
  const ChildRun child = runThisTestInAChild(env, 300'000);
  const QString &output = child.output;
  ASSERT_TRUE(child.ended) << "the child never ended: " << output.toStdString();
  EXPECT_EQ(child.status, QProcess::NormalExit) << "exit " << child.code << ": " << output.toStdString();
  EXPECT_EQ(child.code, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("lived through the speech daemon's end")))
      << output.toStdString();
  EXPECT_TRUE(server.endSpawned());
}

INSTANTIATE_TEST_SUITE_P(Engines, AudioLoss, ::testing::Values("speechd", "flite"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                           return std::string(p.param);
                         });

} // namespace
} // namespace parvel
