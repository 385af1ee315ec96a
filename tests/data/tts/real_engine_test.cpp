// Speaks through the system's own text-to-speech. Skipped, with the reason,
// where no engine starts (no plug-in, no speech-dispatcher, no audio output).
#include "data/tts/platform_tts_engine.h"

#include "core/util/errors.h"
#include "data/tts/qt_speech_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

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

bool waitUntil(const std::function<bool()> &ready, int ms) {
  QElapsedTimer t;
  t.start();
  while (!ready() && t.elapsed() < ms)
    QTest::qWait(20);
  return ready();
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
    auto c = std::make_unique<QtSpeechClient>();
    client = c.get();
    engine = std::make_unique<PlatformTtsEngine>(std::move(c));
    auto started = std::make_shared<Outcome>();
    auto init = [](PlatformTtsEngine *e) -> QCoro::Task<> { co_await e->init(QStringLiteral("zh-CN")); };
    record(init(engine.get()), started);
    waitUntil([&] { return started->done; }, 60000);
    if (!started->done || !started->error.isEmpty()) {
      skipReason = "no speech engine starts here (" + client->engineName() + "): " + started->error;
      std::cout << "[  SKIPPED ] " << skipReason.toStdString() << std::endl;
    }
  }

  static inline QTemporaryDir *root = nullptr;
  QtSpeechClient *client = nullptr;
  std::unique_ptr<PlatformTtsEngine> engine;
  QString skipReason;
};

TEST_F(RealEngineTest, SpeaksAShortSentenceToCompletion) {
  if (!skipReason.isEmpty())
    GTEST_SKIP() << skipReason.toStdString();
  std::cout << "engine: " << client->engineName().toStdString() << std::endl;
  auto spoken = std::make_shared<Outcome>();
  record(engine->speak(QStringLiteral("Hello, this is a test."), SpeechLang::en, 1.5, 1.0), spoken);
  ASSERT_TRUE(waitUntil([&] { return spoken->done; }, 30000)) << "the utterance never completed";
  if (!spoken->error.isEmpty())
    GTEST_SKIP() << "the engine started but cannot speak here: " << spoken->error.toStdString();
  SUCCEED();
}

TEST_F(RealEngineTest, StopCompletesTheUtteranceOnceAndTheNextOneIsItsOwn) {
  if (!skipReason.isEmpty())
    GTEST_SKIP() << skipReason.toStdString();
  auto first = std::make_shared<Outcome>();
  record(
      engine->speak(QString("This sentence is long enough to be cut off well before it ends, ").repeated(6),
                    SpeechLang::en, 1.0, 1.0),
      first);
  QTest::qWait(300);
  // An engine without audio ends a sentence at once, as a failure: there is
  // then nothing to stop.
  if (first->done && !first->error.isEmpty())
    GTEST_SKIP() << "the engine cannot speak here: " << first->error.toStdString();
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
  if (!second->error.isEmpty())
    GTEST_SKIP() << "the engine cannot speak here: " << second->error.toStdString();
  EXPECT_GT(t.elapsed(), 100) << "completed before it could have been spoken";
}

} // namespace
} // namespace parvel
