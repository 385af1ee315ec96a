#include "data/tts/platform_tts_engine.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/tts/qt_speech_client.h"
#include "data/tts/speech_errors.h"

#include <QCoreApplication>

#include <functional>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// A platform client that records what the engine asks of it.
class RecordingClient : public SpeechClient {
public:
  std::optional<QList<SpeechVoice>> listed;
  bool listThrows = false;
  std::optional<QString> startError;
  QStringList calls;

  QCoro::Task<> awaitCompletion() override {
    calls << "await";
    if (startError)
      throw AppError(*startError);
    co_return;
  }
  QCoro::Task<std::optional<QList<SpeechVoice>>> voices() override {
    if (listThrows)
      throw AppError("voice list failed");
    co_return listed;
  }
  void setLanguage(const QString &locale) override { calls << "language " + locale; }
  void setVoice(const SpeechVoice &v) override { calls << "voice " + v.name; }
  void setRate(double r) override { calls << "rate " + QString::number(r); }
  void setPitch(double p) override { calls << "pitch " + QString::number(p); }
  QCoro::Task<> speak(QString text) override {
    calls << "speak " + text;
    co_return;
  }
  QCoro::Task<> stop() override {
    calls << "stop";
    co_return;
  }
};

struct Made {
  PlatformTtsEngine *engine;
  RecordingClient *client;
  std::unique_ptr<PlatformTtsEngine> owner;
};

Made make(std::optional<QList<SpeechVoice>> voices) {
  auto c = std::make_unique<RecordingClient>();
  c->listed = std::move(voices);
  RecordingClient *client = c.get();
  auto e = std::make_unique<PlatformTtsEngine>(std::move(c));
  PlatformTtsEngine *engine = e.get();
  return {engine, client, std::move(e)};
}

// The engine's tasks over this client never suspend.
template <class T> T now(QCoro::Task<T> task) {
  EXPECT_TRUE(task.isReady());
  return QCoro::waitFor(std::move(task));
}
void now(QCoro::Task<> task) {
  EXPECT_TRUE(task.isReady());
}

QCoro::Task<bool> throwsAppError(QCoro::Task<VoiceAvailability> task) {
  try {
    co_await task;
  } catch (const AppError &) {
    co_return true;
  }
  co_return false;
}

const QList<SpeechVoice> kVoices = {{"A", "ko-KR"}, {"B", "ko-KR"}, {"C", "en-US"},
                                    {"D", "zh-CN"}, {"E", "zh-TW"}, {"F", "zh-CN"}};

QString name(const std::optional<SpeechVoice> &v) {
  return v ? v->name : QStringLiteral("-");
}

TEST(PlatformTtsEngine, PicksOneVoicePerLanguage) {
  struct Case {
    const char *variant;
    QList<SpeechVoice> voices;
    const char *ko, *en, *zh;
  };
  const Case cases[] = {
      {"zh-CN", kVoices, "A", "C", "F"},
      {"zh-TW", kVoices, "A", "C", "E"},
      // Locales in capitals count, also for the variant.
      {"zh-CN", {{"X", "ZH-TW"}, {"Y", "ZH-CN"}, {"Z", "EN-gb"}}, "-", "Z", "Y"},
      // No voice of the variant: the first Chinese voice stays.
      {"zh-TW", {{"D", "zh-CN"}, {"F", "zh-CN"}}, "-", "-", "D"},
      // Voices of other languages are skipped.
      {"zh-CN", {{"G", "de-DE"}, {"H", "C"}, {"K", "ko"}}, "K", "-", "-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variant);
    Made m = make(c.voices);
    const VoiceAvailability found = now(m.engine->init(c.variant));
    EXPECT_EQ(name(m.engine->voiceFor(SpeechLang::ko)), c.ko);
    EXPECT_EQ(name(m.engine->voiceFor(SpeechLang::en)), c.en);
    EXPECT_EQ(name(m.engine->voiceFor(SpeechLang::zh)), c.zh);
    EXPECT_EQ(found, (VoiceAvailability{.ko = *c.ko != '-', .en = *c.en != '-', .zh = *c.zh != '-'}));
    EXPECT_EQ(m.client->calls.first(), QStringLiteral("await"));
    EXPECT_EQ(m.engine->zhLocale(), QString::fromLatin1(c.variant));
  }
}

TEST(PlatformTtsEngine, VoicesAreNeverCleared) {
  Made m = make(kVoices);
  now(m.engine->init("zh-CN"));
  // A later init without a Traditional voice keeps the Simplified one.
  m.client->listed = QList<SpeechVoice>{{"Q", "ko-KR"}, {"R", "zh-CN"}};
  now(m.engine->init("zh-TW"));
  EXPECT_EQ(name(m.engine->voiceFor(SpeechLang::ko)), "A");
  EXPECT_EQ(name(m.engine->voiceFor(SpeechLang::zh)), "F");
  // A list that fails or is not there leaves the table as it was; init still completes.
  m.client->listThrows = true;
  EXPECT_EQ(now(m.engine->init("zh-CN")), (VoiceAvailability{true, true, true}));
  m.client->listThrows = false;
  m.client->listed.reset();
  EXPECT_EQ(now(m.engine->init("zh-CN")), (VoiceAvailability{true, true, true}));
  EXPECT_EQ(name(m.engine->voiceFor(SpeechLang::en)), "C");
}

TEST(PlatformTtsEngine, AServiceThatCannotStartFailsInit) {
  Made m = make(kVoices);
  m.client->startError = QStringLiteral("Connection to speech-dispatcher failed");
  EXPECT_TRUE(QCoro::waitFor(throwsAppError(m.engine->init("zh-CN"))));
  EXPECT_FALSE(m.engine->voiceFor(SpeechLang::ko).has_value());
}

TEST(PlatformTtsEngine, SpeakSetsVoiceOrLanguageThenRateAndPitch) {
  struct Case {
    const char *what;
    QList<SpeechVoice> voices;
    SpeechLang lang;
    const char *first; // the voice or language call
  };
  const Case cases[] = {
      {"own voice", kVoices, SpeechLang::en, "voice C"},
      {"Chinese voice of the variant", kVoices, SpeechLang::zh, "voice E"},
      {"only Korean installed", {{"A", "ko-KR"}}, SpeechLang::en, "voice A"},
      {"only English installed", {{"C", "en-US"}}, SpeechLang::zh, "language ko-KR"},
      {"no voices, English", {}, SpeechLang::en, "language en-US"},
      {"no voices, Korean", {}, SpeechLang::ko, "language ko-KR"},
      {"no voices, Chinese", {}, SpeechLang::zh, "language zh-TW"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Made m = make(c.voices);
    now(m.engine->init("zh-TW"));
    m.client->calls.clear();
    now(m.engine->speak("Hi.", c.lang, 1.5, 0.75));
    EXPECT_EQ(m.client->calls, QStringList({c.first, "rate 1.5", "pitch 0.75", "speak Hi."}));
  }
}

TEST(QtSpeechClient, RateAndPitchMapOntoQtsRange) {
  struct Row {
    double ours, qt;
  };
  for (const Row r :
       {Row{0.5, -1}, Row{0.75, -0.5}, Row{1.0, 0}, Row{2.0, 0.5}, Row{3.0, 1}, Row{0.1, -1}, Row{5.0, 1}})
    EXPECT_DOUBLE_EQ(qtSpeechRate(r.ours), r.qt) << r.ours;
  for (const Row r :
       {Row{0.5, -1}, Row{0.75, -0.5}, Row{1.0, 0}, Row{1.5, 0.5}, Row{2.0, 1}, Row{0.1, -1}, Row{9.0, 1}})
    EXPECT_DOUBLE_EQ(qtSpeechPitch(r.ours), r.qt) << r.ours;
}

// A client whose utterances take a set time on a clock the test moves.
class TimedClient : public RecordingClient {
public:
  qint64 *clock = nullptr;
  qint64 takesMs = 0;
  std::function<void()> during;
  QCoro::Task<> speak(QString text) override {
    calls << "speak " + text;
    *clock += takesMs;
    if (during)
      during();
    co_return;
  }
};

QCoro::Task<QString> failureOf(QCoro::Task<> task) {
  try {
    co_await task;
  } catch (const SpeechEngineFailure &) {
    co_return QStringLiteral("engine");
  } catch (const std::exception &) {
    co_return QStringLiteral("other");
  }
  co_return QString();
}

// The message of the engine failure a task ended with; empty when none.
QCoro::Task<QString> messageOf(QCoro::Task<> task) {
  try {
    co_await task;
  } catch (const SpeechEngineFailure &e) {
    co_return e.message();
  }
  co_return QString();
}

TEST(PlatformTtsEngine, AnUtteranceOverLongBeforeItCouldBeSpokenIsAnEngineFailure) {
  // 19 letters: at most 40 a second at rate 1, so at least 475 ms.
  const QString sentence = QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다.");
  struct Case {
    const char *what;
    QString text;
    double rate;
    qint64 takesMs;
    bool stopped;
    bool fails;
  };
  const Case cases[] = {
      {"ends at once", sentence, 1.0, 0, false, true},
      {"ends far too soon at triple rate", sentence, 3.0, 20, false, true},
      {"spoken at a normal pace", sentence, 1.0, 2600, false, false},
      {"a fast voice at triple rate", sentence, 3.0, 400, false, false},
      {"cut short by stop", sentence, 1.0, 0, true, false},
      {"too short to judge", QStringLiteral("네, 그래."), 1.0, 0, false, false},
      {"only punctuation", QStringLiteral("……!"), 1.0, 0, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    qint64 clock = 1000;
    auto client = std::make_unique<TimedClient>();
    client->listed = kVoices;
    client->clock = &clock;
    client->takesMs = c.takesMs;
    TimedClient *raw = client.get();
    PlatformTtsEngine engine(std::move(client), [&clock] { return clock; });
    now(engine.init("zh-CN"));
    if (c.stopped)
      raw->during = [&engine] { now(engine.stop()); };
    EXPECT_EQ(QCoro::waitFor(failureOf(engine.speak(c.text, SpeechLang::ko, c.rate, 1.0))),
              c.fails ? QStringLiteral("engine") : QString());
  }
  EXPECT_EQ(shortestSpeakingMs(sentence, 1.0), 475);
  EXPECT_EQ(shortestSpeakingMs(sentence, 0.1), 950); // rates below 0.5 count as 0.5
}

// Play, stop, play: the first sentence after the start or a stop that the
// platform ends at once (a player still settling, what was left of the
// sentence cut) is said again and counts as spoken when it then takes its
// time; ending at once twice is silence. Between two sentences of a run, one
// early end is silence, as before.
TEST(PlatformTtsEngine, TheFirstSentenceAfterAStartOrAStopEndedAtOnceIsSaidAgain) {
  const QString sentence = QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다.");
  struct Case {
    const char *what;
    bool stoppedBefore;
    QList<qint64> takes; // per speak call
    int speakCalls;
    bool fails;
  };
  const Case cases[] = {
      {"after a stop, ends at once, then spoken", true, {0, 2600}, 2, false},
      {"after a stop, ends at once twice", true, {0, 0}, 2, true},
      {"after a stop, spoken", true, {2600}, 1, false},
      {"in a run, ends at once", false, {0, 2600}, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    qint64 clock = 1000;
    auto client = std::make_unique<TimedClient>();
    client->listed = kVoices;
    client->clock = &clock;
    TimedClient *raw = client.get();
    PlatformTtsEngine engine(std::move(client), [&clock] { return clock; });
    now(engine.init("zh-CN"));
    // The first sentence after the start: ended at once, then spoken.
    raw->takesMs = 0;
    raw->during = [&] { raw->takesMs = 2600; };
    EXPECT_EQ(QCoro::waitFor(failureOf(engine.speak(sentence, SpeechLang::ko, 1.0, 1.0))), QString());
    // A sentence spoken, then the reader's stop.
    raw->during = {};
    EXPECT_EQ(QCoro::waitFor(failureOf(engine.speak(sentence, SpeechLang::ko, 1.0, 1.0))), QString());
    if (c.stoppedBefore)
      now(engine.stop());
    int call = 0;
    raw->during = [&] { clock += c.takes.value(call++) - raw->takesMs; };
    const qsizetype before = raw->calls.size();
    EXPECT_EQ(QCoro::waitFor(failureOf(engine.speak(sentence, SpeechLang::ko, 1.0, 1.0))),
              c.fails ? QStringLiteral("engine") : QString());
    QStringList spoken;
    for (qsizetype i = before; i < raw->calls.size(); ++i)
      if (raw->calls[i].startsWith(u"speak "))
        spoken << raw->calls[i];
    EXPECT_EQ(spoken.size(), c.speakCalls);
  }
}

// What the reader is told is in the UI language, whatever text the engine or
// the system gave; that text goes to the log.
TEST(PlatformTtsEngine, AFailureIsToldInTheUiLanguage) {
  struct Case {
    AppLang lang;
    const char16_t *silent;   // an utterance that ended at once
    const char16_t *noDevice; // flite's "No audio device available"
    const char16_t *unknown;  // a text no one here knows
  };
  const Case cases[] = {
      {AppLang::ko, u"소리가 나지 않습니다", u"오디오 장치가 없습니다", u"음성 엔진 오류"},
      {AppLang::en, u"No sound is coming out", u"No audio device available", u"Speech engine error"},
      {AppLang::ja, u"音が出ません", u"オーディオデバイスがありません", u"音声エンジンのエラー"},
      {AppLang::zh, u"没有声音输出", u"没有可用的音频设备", u"语音引擎错误"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(appLangCode(c.lang).toStdString());
    setAppLang(c.lang);
    qint64 clock = 1000;
    auto client = std::make_unique<TimedClient>();
    client->listed = kVoices;
    client->clock = &clock;
    PlatformTtsEngine engine(std::move(client), [&clock] { return clock; });
    now(engine.init("zh-CN"));
    const QString told = QCoro::waitFor(messageOf(engine.speak(
        QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."), SpeechLang::ko, 1.0, 1.0)));
    EXPECT_EQ(told, QString::fromUtf16(c.silent));
    EXPECT_EQ(speechFailureText(QStringLiteral("No audio device available")), QString::fromUtf16(c.noDevice));
    EXPECT_EQ(speechFailureText(QStringLiteral("Something else went wrong")), QString::fromUtf16(c.unknown));
  }
  setAppLang(AppLang::ko);
}

} // namespace
} // namespace parvel
