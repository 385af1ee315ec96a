// Speaks through the system's own text-to-speech. Skipped, with the reason,
// where this machine has no engine (no plug-in, no speech-dispatcher or its
// espeak-ng module) or no audio output that plays in real time (the
// engine's own "no sound" diagnosis: the sentence ended at once, unheard);
// an engine that is there and fails any other way is a failure.
#include "data/tts/platform_tts_engine.h"

#include "core/util/errors.h"
#include "data/tts/qt_speech_client.h"
#include "data/tts/speech_errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextToSpeech>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

// libspeechd parses its voice lists with strstr over the whole reply, which
// the address sanitizer's checking wrapper turns quadratic.
extern "C" const char *__asan_default_options() {
  return "intercept_strstr=0";
}

namespace parvel {
namespace {

struct Outcome {
  bool done = false;
  QString error;
};

QCoro::Task<> record(QCoro::Task<> task, std::shared_ptr<Outcome> out) {
  try {
    co_await task;
  } catch (const std::exception &e) {
    out->error = errorText(e);
  }
  out->done = true;
}

// The engine's own word for an utterance that ended before it could have been
// heard: the audio output took it at once.
bool noAudioOutput(const QString &error) {
  return error == speechFailureText(QString::fromLatin1(kSpeechSilentEnd));
}

bool waitUntil(const std::function<bool()> &ready, int ms) {
  return QTest::qWaitFor(ready, ms);
}

// Why this machine has no engine the client could use; empty when it has one.
// The test's own speech-dispatcher speaks through espeak-ng.
QString engineAbsence() {
  const QStringList available = QTextToSpeech::availableEngines();
  if (available.contains(QStringLiteral("speechd"))) {
    if (QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")).isEmpty())
      return QStringLiteral("the speechd plug-in is here, speech-dispatcher is not");
    const QStringList modules = {
        QStringLiteral("/usr/lib/speech-dispatcher-modules/sd_espeak-ng"),
        QStringLiteral("/usr/lib/x86_64-linux-gnu/speech-dispatcher-modules/sd_espeak-ng"),
        QStringLiteral("/usr/libexec/speech-dispatcher-modules/sd_espeak-ng")};
    if (std::none_of(modules.begin(), modules.end(), [](const QString &m) { return QFileInfo::exists(m); }))
      return QStringLiteral("speech-dispatcher has no espeak-ng module");
    return {};
  }
  if (available.contains(QStringLiteral("flite")))
    return {};
  return QStringLiteral("no text-to-speech plug-in (speechd or flite); there are: ") +
         available.join(QStringLiteral(", "));
}

class RealEngineTest : public ::testing::Test {
protected:
  // A speech-dispatcher of this test's own, talking to ALSA's null device, so
  // a machine without a sound card still speaks to completion.
  static void SetUpTestSuite() {
    root = new QTemporaryDir;
    const QString cfg = root->filePath("config/speech-dispatcher");
    QDir().mkpath(cfg);
    QDir().mkpath(root->filePath("run"));
    QFile::setPermissions(root->filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile conf(cfg + "/speechd.conf");
    if (conf.open(QIODevice::WriteOnly))
      conf.write("AudioOutputMethod \"alsa\"\nAudioALSADevice \"null\"\nDefaultModule espeak-ng\n"
                 "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\nTimeout 3\n");
    conf.close();
    qputenv("XDG_CONFIG_HOME", root->filePath("config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", root->filePath("run").toUtf8());
    qputenv("XDG_CACHE_HOME", root->filePath("cache").toUtf8());
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }

  void SetUp() override {
    absent = engineAbsence();
    if (!absent.isEmpty())
      return;
    auto c = std::make_unique<QtSpeechClient>();
    client = c.get();
    engine = std::make_unique<PlatformTtsEngine>(std::move(c));
    auto started = std::make_shared<Outcome>();
    auto init = [](PlatformTtsEngine *e) -> QCoro::Task<> { co_await e->init(QStringLiteral("zh-CN")); };
    record(init(engine.get()), started);
    ASSERT_TRUE(waitUntil([&] { return started->done; }, 60000)) << "the engine never started";
    ASSERT_TRUE(started->error.isEmpty()) << "the engine (" << client->engineName().toStdString()
                                          << ") is here but does not start: " << started->error.toStdString();
  }

  static inline QTemporaryDir *root = nullptr;
  QtSpeechClient *client = nullptr;
  std::unique_ptr<PlatformTtsEngine> engine;
  QString absent;
};

TEST_F(RealEngineTest, SpeaksAShortSentenceToCompletion) {
  if (!absent.isEmpty())
    GTEST_SKIP() << "no speech engine on this machine: " << absent.toStdString();
  std::cout << "engine: " << client->engineName().toStdString() << std::endl;
  auto spoken = std::make_shared<Outcome>();
  record(engine->speak(QStringLiteral("Hello, this is a test."), SpeechLang::en, 1.5, 1.0), spoken);
  ASSERT_TRUE(waitUntil([&] { return spoken->done; }, 30000)) << "the utterance never completed";
  if (noAudioOutput(spoken->error))
    GTEST_SKIP() << "no audio output plays here: " << spoken->error.toStdString();
  EXPECT_TRUE(spoken->error.isEmpty())
      << "the engine started but cannot speak: " << spoken->error.toStdString();
}

TEST_F(RealEngineTest, StopCompletesTheUtteranceOnceAndTheNextOneIsItsOwn) {
  if (!absent.isEmpty())
    GTEST_SKIP() << "no speech engine on this machine: " << absent.toStdString();
  auto first = std::make_shared<Outcome>();
  record(
      engine->speak(QString("This sentence is long enough to be cut off well before it ends, ").repeated(6),
                    SpeechLang::en, 1.0, 1.0),
      first);
  // Under way: the engine speaks it (or it ended, which the checks below catch).
  ASSERT_TRUE(
      waitUntil([&] { return first->done || client->engineState() == QTextToSpeech::Speaking; }, 30000))
      << "the utterance never began";
  if (first->done && noAudioOutput(first->error))
    GTEST_SKIP() << "no audio output plays here: " << first->error.toStdString();
  ASSERT_FALSE(first->done) << "it ended before it could be stopped: " << first->error.toStdString();
  auto stopped = std::make_shared<Outcome>();
  record(engine->stop(), stopped);
  ASSERT_TRUE(waitUntil([&] { return first->done && stopped->done; }, 10000));
  EXPECT_TRUE(first->error.isEmpty()) << first->error.toStdString();
  // The next utterance is not completed by the end of the one cut before it.
  auto second = std::make_shared<Outcome>();
  QElapsedTimer t;
  t.start();
  record(engine->speak(QStringLiteral("One more sentence to finish."), SpeechLang::en, 1.0, 1.0), second);
  ASSERT_TRUE(waitUntil([&] { return second->done; }, 30000));
  if (noAudioOutput(second->error))
    GTEST_SKIP() << "no audio output plays here: " << second->error.toStdString();
  EXPECT_TRUE(second->error.isEmpty()) << second->error.toStdString();
  EXPECT_GT(t.elapsed(), 100) << "completed before it could have been spoken";
}

// A speech-dispatcher that takes the connection and never answers (one
// wedged after it lost its sound server): its client library waits for the
// reply without a bound. The engine is made and asked on its own thread, so
// the caller's loop runs on and each start ends with the engine's time-out.
TEST(SpeechDaemonThatNeverAnswers, HoldsNoCallerAndEachStartEndsWithItsBound) {
  if (!QTextToSpeech::availableEngines().contains(QStringLiteral("speechd")))
    GTEST_SKIP() << "no speechd plug-in on this machine";
  QTemporaryDir dir;
  QLocalServer daemon;
  ASSERT_TRUE(daemon.listen(dir.filePath(QStringLiteral("speechd.sock"))))
      << daemon.errorString().toStdString();
  std::vector<QLocalSocket *> held;
  QObject::connect(&daemon, &QLocalServer::newConnection, [&] {
    while (QLocalSocket *c = daemon.nextPendingConnection())
      held.push_back(c);
  });
  const QByteArray before = qgetenv("SPEECHD_ADDRESS");
  qputenv("SPEECHD_ADDRESS", "unix_socket:" + daemon.fullServerName().toUtf8());

  QtSpeechClient client({QStringLiteral("speechd")});
  client.setTimeouts(std::chrono::milliseconds(1500), std::chrono::milliseconds(500));
  const QString stalled = speechFailureText(QString::fromLatin1(kSpeechStalled));
  auto started = std::make_shared<Outcome>();
  record(client.awaitCompletion(), started);
  EXPECT_TRUE(waitUntil([&] { return started->done; }, 30000)) << "the start never ended";
  EXPECT_EQ(started->error, stalled);
  EXPECT_FALSE(held.empty()) << "the engine never reached the daemon";
  // Asked again: a fresh engine, which the daemon holds too, and the same line.
  auto spoken = std::make_shared<Outcome>();
  record(client.speak(QStringLiteral("Is anybody there?")), spoken);
  EXPECT_TRUE(waitUntil([&] { return spoken->done; }, 30000)) << "the utterance never ended";
  EXPECT_EQ(spoken->error, stalled);
  EXPECT_GE(held.size(), 2u);

  if (before.isNull())
    qunsetenv("SPEECHD_ADDRESS");
  else
    qputenv("SPEECHD_ADDRESS", before);
  // The daemon goes: the engines left waiting on it wake on their own
  // threads, and what they say then reaches no one.
  daemon.close();
  qDeleteAll(held);
}

} // namespace
} // namespace parvel
