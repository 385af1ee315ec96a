#include "application/speech/speech_controller.h"

#include "application/async/spawn.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"
#include "data/tts/tts_audio_handler.h"
#include "support/fake_tts_engine.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using testing::FakeTtsEngine;

// A clock moved by hand; due timers fire as it passes them.
class FakeClock : public SpeechClock {
public:
  struct Entry {
    QDateTime due;
    std::function<void()> fn;
    std::shared_ptr<bool> live;
  };
  class Handle : public Timer {
  public:
    explicit Handle(std::shared_ptr<bool> live) : live_(std::move(live)) {}
    ~Handle() override { *live_ = false; }

  private:
    std::shared_ptr<bool> live_;
  };

public:
  explicit FakeClock(QDateTime *now) : now_(now) {}
  QDateTime now() const override { return *now_; }
  std::unique_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto live = std::make_shared<bool>(true);
    entries_->push_back({now_->addMSecs(delay.count()), std::move(fn), live});
    return std::make_unique<Handle>(live);
  }
  // Shared with the test, which keeps them after the controller owns the clock.
  std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
  QDateTime *now_;
};

// What a task threw once it has run: "AppError", "other" or "" for nothing.
QCoro::Task<> catchInto(QCoro::Task<> task, std::shared_ptr<QString> out) {
  try {
    co_await task;
  } catch (const AppError &) {
    *out = QStringLiteral("AppError");
  } catch (...) {
    *out = QStringLiteral("other");
  }
}

void settle();

QString failureOf(QCoro::Task<> task) {
  auto out = std::make_shared<QString>();
  catchInto(std::move(task), out);
  settle();
  return *out;
}

// Lets split jobs and queued resumptions run to rest.
void settle() {
  for (int i = 0; i < 30; ++i) {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

const QString kText = QStringLiteral("Alpha one.\nBeta two.\nGamma three.");
// Sentences: [0,10) [11,20) [21,33)

class SpeechControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path());
    now = QDateTime(QDate(2024, 5, 1), QTime(12, 0));
  }

  TtsController &make(bool withStore = true) {
    auto e = std::make_unique<FakeTtsEngine>();
    engine = e.get();
    auto c = std::make_unique<FakeClock>(&now);
    timers = c->entries_;
    controller = std::make_unique<TtsController>(std::move(e), withStore ? &store : nullptr, std::move(c));
    QObject::connect(controller.get(), &NotifierBase::changed,
                     [this] { states.push_back(controller->state()); });
    return *controller;
  }

  void advance(std::chrono::minutes by) {
    now = now.addSecs(by.count() * 60);
    auto due = std::exchange(*timers, {});
    for (auto &t : due) {
      if (!*t.live)
        continue;
      if (t.due <= now)
        t.fn();
      else
        timers->push_back(t);
    }
    settle();
  }

  void play(qint64 offset, const QString &text = kText, const QString &key = QStringLiteral("book-a")) {
    spawn(controller->playFrom(offset, text, key));
    settle();
  }
  void finish() {
    engine->finishCurrent();
    settle();
  }
  const TtsPlayback &st() const { return controller->state(); }
  int completedStates() const {
    return int(std::count_if(states.begin(), states.end(), [](const TtsPlayback &p) { return p.completed; }));
  }

  QTemporaryDir dir;
  LocalStore store;
  QDateTime now;
  FakeTtsEngine *engine = nullptr;
  std::shared_ptr<std::vector<FakeClock::Entry>> timers;
  std::unique_ptr<TtsController> controller;
  std::vector<TtsPlayback> states;
};

TEST_F(SpeechControllerTest, SpeaksSentenceBySentenceAndCompletesOnce) {
  make();
  play(0);
  EXPECT_EQ(engine->inits, QStringList({"zh-CN"}));
  ASSERT_EQ(engine->spokenTexts(), QStringList({"Alpha one."}));
  EXPECT_EQ(engine->spoken[0].lang, SpeechLang::en);
  EXPECT_EQ(st().status, TtsStatus::playing);
  EXPECT_EQ(std::tie(st().index, st().sentStart, st().sentEnd),
            std::make_tuple(qint64(0), qint64(0), qint64(10)));
  finish();
  EXPECT_EQ(std::tie(st().index, st().sentStart, st().sentEnd),
            std::make_tuple(qint64(1), qint64(11), qint64(20)));
  finish();
  EXPECT_EQ(st().index, 2);
  EXPECT_EQ(completedStates(), 0);
  finish();
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_TRUE(st().completed);
  EXPECT_EQ(st().index, 2); // the last sentence stays marked
  EXPECT_EQ(engine->spokenTexts(), QStringList({"Alpha one.", "Beta two.", "Gamma three."}));
  // Exactly one observed state carries completed: the one that ended the run.
  EXPECT_EQ(completedStates(), 1);
  EXPECT_TRUE(states.back().completed);
  // The engine starts once; the same book is not split again.
  const auto held = controller->sentences();
  play(0, QStringLiteral("Other text entirely."));
  EXPECT_EQ(engine->inits.size(), 1);
  EXPECT_EQ(controller->sentences(), held);
  EXPECT_EQ(engine->spoken.last().text, QStringLiteral("Alpha one."));
  EXPECT_FALSE(st().completed);
}

TEST_F(SpeechControllerTest, StartSentenceFromTheOffset) {
  struct Row {
    qint64 offset;
    qint64 index;
  };
  make();
  for (const Row r :
       {Row{0, 0}, Row{9, 0}, Row{10, 1}, Row{15, 1}, Row{20, 2}, Row{33, 2}, Row{1000, 2}, Row{-5, 0}}) {
    play(r.offset);
    EXPECT_EQ(st().index, r.index) << r.offset;
    EXPECT_EQ(st().status, TtsStatus::playing);
  }
}

TEST_F(SpeechControllerTest, TextWithoutSentencesChangesNothing) {
  make();
  play(0, QStringLiteral(" \n\t\n  "), QStringLiteral("blank"));
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(engine->spoken.isEmpty());
  EXPECT_EQ(st().status, TtsStatus::stopped);
  // A new book is split again.
  play(0);
  EXPECT_EQ(controller->sentences().size(), 3);
  EXPECT_EQ(controller->bookKey(), QStringLiteral("book-a"));
}

TEST_F(SpeechControllerTest, StopAtOffsetEndsTheRunWithoutCompleting) {
  make();
  controller->setStopAtOffset(11);
  play(0);
  EXPECT_EQ(st().stopAtOffset, 11);
  finish();
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_FALSE(st().completed);
  EXPECT_EQ(st().index, 0);
  EXPECT_FALSE(st().stopAtOffset.has_value());
  EXPECT_EQ(engine->spoken.size(), 1);
}

TEST_F(SpeechControllerTest, StopAtOrBeforeTheFirstSentenceEndsAtOnce) {
  make();
  controller->setStopAtOffset(11);
  play(15); // the run would start at sentence 1, which starts at 11
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_FALSE(st().completed);
  EXPECT_EQ(st().index, -1);
  EXPECT_TRUE(engine->spoken.isEmpty());
}

TEST_F(SpeechControllerTest, SleepTimerStopsAfterItsMinutes) {
  make();
  play(0);
  controller->setStopAtOffset(30);
  controller->setSleepMinutes(15);
  EXPECT_FALSE(st().stopAtOffset.has_value());
  EXPECT_EQ(st().sleepAt, now.addSecs(15 * 60));
  // The state of every sentence carries the limits over.
  finish();
  EXPECT_EQ(st().sleepAt, now.addSecs(15 * 60));
  advance(std::chrono::minutes(14));
  EXPECT_EQ(st().status, TtsStatus::playing);
  advance(std::chrono::minutes(1));
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_FALSE(st().completed);
  EXPECT_FALSE(st().sleepAt.has_value());
  EXPECT_FALSE(engine->speaking());
  EXPECT_EQ(completedStates(), 0);
}

TEST_F(SpeechControllerTest, SleepAndStopAtExcludeEachOther) {
  make();
  play(0);
  controller->setSleepMinutes(30);
  controller->setStopAtOffset(25); // cancels the timer
  EXPECT_FALSE(st().sleepAt.has_value());
  EXPECT_EQ(st().stopAtOffset, 25);
  advance(std::chrono::minutes(31));
  EXPECT_EQ(st().status, TtsStatus::playing);
  controller->setSleepMinutes(15);
  controller->setSleepMinutes(std::nullopt); // clears both
  EXPECT_FALSE(st().sleepAt.has_value());
  EXPECT_FALSE(st().stopAtOffset.has_value());
  advance(std::chrono::minutes(16));
  EXPECT_EQ(st().status, TtsStatus::playing);
  // A stop clears both as well.
  controller->setSleepMinutes(60);
  spawn(controller->stop());
  settle();
  EXPECT_FALSE(st().sleepAt.has_value());
  advance(std::chrono::minutes(61));
  EXPECT_EQ(st().status, TtsStatus::stopped);
}

TEST_F(SpeechControllerTest, PauseResumeAndStop) {
  make();
  play(10); // sentence 1
  spawn(controller->pause());
  settle();
  EXPECT_EQ(st().status, TtsStatus::paused);
  EXPECT_EQ(st().index, 1);
  EXPECT_EQ(engine->stops, 1);
  EXPECT_FALSE(engine->speaking());
  // The cut utterance does not move the run on.
  EXPECT_EQ(engine->spoken.size(), 1);
  controller->resume();
  settle();
  EXPECT_EQ(st().status, TtsStatus::playing);
  EXPECT_EQ(engine->spokenTexts(), QStringList({"Beta two.", "Beta two."}));
  spawn(controller->stop());
  settle();
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_FALSE(st().completed);
  EXPECT_EQ(st().index, 1);
  // Resume and pause only act in their own states.
  controller->resume();
  spawn(controller->pause());
  settle();
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_EQ(engine->spoken.size(), 2);
}

TEST_F(SpeechControllerTest, SkipAndMove) {
  make();
  play(0);
  spawn(controller->skip(-1));
  settle();
  EXPECT_EQ(st().index, 0);
  spawn(controller->skip(1));
  settle();
  EXPECT_EQ(st().index, 1);
  spawn(controller->skip(5));
  settle();
  EXPECT_EQ(st().index, 2);
  spawn(controller->skip(1)); // the last one again
  settle();
  EXPECT_EQ(engine->spokenTexts(),
            QStringList({"Alpha one.", "Alpha one.", "Beta two.", "Gamma three.", "Gamma three."}));
  EXPECT_EQ(st().status, TtsStatus::playing);

  // While paused a move only marks the new sentence.
  spawn(controller->pause());
  settle();
  spawn(controller->moveToOffset(12));
  settle();
  EXPECT_EQ(st().status, TtsStatus::paused);
  EXPECT_EQ(std::tie(st().index, st().sentStart, st().sentEnd),
            std::make_tuple(qint64(1), qint64(11), qint64(20)));
  spawn(controller->skip(-1));
  settle();
  EXPECT_EQ(st().index, 0);
  EXPECT_EQ(st().status, TtsStatus::paused);
  EXPECT_EQ(engine->spoken.size(), 5);
  controller->resume();
  settle();
  EXPECT_EQ(engine->spoken.last().text, QStringLiteral("Alpha one."));

  // While stopped a move does nothing.
  spawn(controller->stop());
  settle();
  const auto count = states.size();
  spawn(controller->moveToOffset(25));
  settle();
  EXPECT_EQ(states.size(), count);
  EXPECT_EQ(st().index, 0);
}

TEST_F(SpeechControllerTest, TheLastRunStartedSurvivesInterleavedCalls) {
  // Both calls wait for the same split; the later one starts its run, also
  // when the split ended before it was made and so it resumes first.
  for (const bool splitDoneBetween : {false, true}) {
    SCOPED_TRACE(splitDoneBetween ? "split done between the calls" : "both wait");
    states.clear();
    make();
    spawn(controller->playFrom(0, kText, "book-a"));
    if (splitDoneBetween)
      QThreadPool::globalInstance()->waitForDone(); // no event loop: the first call still waits
    spawn(controller->playFrom(25, kText, "book-a"));
    settle();
    EXPECT_EQ(engine->spokenTexts(), QStringList({"Gamma three."}));
    EXPECT_EQ(st().index, 2);
    const quint64 gen = controller->generation();
    for (const TtsPlayback &p : states)
      EXPECT_EQ(p.index, 2);
    finish();
    EXPECT_EQ(st().status, TtsStatus::stopped);
    EXPECT_TRUE(st().completed);
    EXPECT_EQ(controller->generation(), gen);
  }

  // With a stop that takes a while, a pause and a skip interleave at their
  // waits: the skip raised the counter last, so its run survives the pause.
  engine->asyncStop = true;
  play(0);
  spawn(controller->pause());
  spawn(controller->skip(1));
  settle();
  EXPECT_EQ(st().status, TtsStatus::playing);
  EXPECT_EQ(st().index, 1);
  EXPECT_EQ(engine->spoken.last().text, QStringLiteral("Beta two."));
  finish();
  EXPECT_EQ(st().index, 2);
  // The other way round the pause wins: the skip's jump found speech stopping.
  spawn(controller->skip(-1));
  spawn(controller->pause());
  settle();
  EXPECT_EQ(st().index, 1);
  EXPECT_EQ(engine->spoken.last().text, QStringLiteral("Beta two."));
}

TEST_F(SpeechControllerTest, AnotherBookStartedMeanwhileWins) {
  make();
  spawn(controller->playFrom(0, kText, "book-a"));
  spawn(controller->playFrom(0, QStringLiteral("Uno.\nDos."), "book-b"));
  settle();
  EXPECT_EQ(controller->bookKey(), QStringLiteral("book-b"));
  EXPECT_EQ(controller->sentences().size(), 2);
  EXPECT_EQ(engine->spokenTexts(), QStringList({"Uno."}));
  finish();
  finish();
  EXPECT_TRUE(st().completed);
  EXPECT_EQ(engine->spokenTexts(), QStringList({"Uno.", "Dos."}));
}

TEST_F(SpeechControllerTest, FailingUtterancesAreSkipped) {
  make();
  engine->failSpeak = true;
  play(0);
  EXPECT_EQ(engine->spoken.size(), 3);
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_TRUE(st().completed);
  EXPECT_EQ(completedStates(), 1);
}

TEST_F(SpeechControllerTest, AnEngineThatCannotSpeakStopsTheRunWhereItIsAndEveryFailureIsTold) {
  make();
  QSignalSpy failed(controller.get(), &TtsController::engineFailed);
  engine->engineFailure = QStringLiteral("the speech engine ended the sentence without speaking it");
  play(0);
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_EQ(engine->spoken.size(), 1);
  EXPECT_FALSE(st().completed);
  EXPECT_EQ(completedStates(), 0);
  EXPECT_EQ(st().index, 0);
  EXPECT_TRUE(controller->lastRunFailed());
  EXPECT_FALSE(controller->engineReady());
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(failed[0][0].toString(),
            QStringLiteral(
                "읽어주기를 시작하지 못했습니다: the speech engine ended the sentence without speaking it"));
  // The next start tries the engine afresh, and its failure is told again.
  play(0);
  EXPECT_EQ(engine->spoken.size(), 2);
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_EQ(engine->inits.size(), 2);
  ASSERT_EQ(failed.size(), 2);
  EXPECT_EQ(failed[1][0].toString(), failed[0][0].toString());
  // A working engine clears the mark.
  engine->engineFailure.reset();
  play(0);
  EXPECT_EQ(st().status, TtsStatus::playing);
  EXPECT_FALSE(controller->lastRunFailed());
  // A run that was speaking and lost its output says it stopped, not that it did not start.
  finish();
  ASSERT_EQ(st().index, 1);
  engine->engineFailure = QStringLiteral("the sound server went away");
  engine->outputLost = true;
  finish();
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_TRUE(controller->lastRunFailed());
  EXPECT_EQ(st().index, 2);
  ASSERT_EQ(failed.size(), 3);
  EXPECT_EQ(failed[2][0].toString(), QStringLiteral("오디오 출력이 끊겨 읽어주기를 멈췄습니다"));
  // Any other failure after a spoken sentence: stopped, with the engine's reason.
  engine->engineFailure.reset();
  engine->outputLost = false;
  play(0);
  ASSERT_EQ(st().status, TtsStatus::playing);
  engine->engineFailure = QStringLiteral("the speech engine stopped answering");
  finish();
  EXPECT_EQ(st().status, TtsStatus::stopped);
  ASSERT_EQ(failed.size(), 4);
  EXPECT_EQ(failed[3][0].toString(),
            QStringLiteral("읽어주기를 멈췄습니다: the speech engine stopped answering"));
}

// The lost output told in every UI language, as the reader reads it.
TEST_F(SpeechControllerTest, TheLostOutputLineIsTranslated) {
  const AppLang before = appLang();
  const std::pair<AppLang, const char *> rows[] = {
      {AppLang::ko, "오디오 출력이 끊겨 읽어주기를 멈췄습니다"},
      {AppLang::en, "Read aloud stopped: the audio output was lost"},
      {AppLang::ja, "オーディオ出力が途切れたため、読み上げを停止しました"},
      {AppLang::zh, "音频输出已中断，朗读已停止"},
  };
  for (const auto &[lang, text] : rows) {
    setAppLang(lang);
    make();
    QSignalSpy failed(controller.get(), &TtsController::engineFailed);
    play(0);
    finish();
    engine->engineFailure = QStringLiteral("the sound server went away");
    engine->outputLost = true;
    finish();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), QString::fromUtf8(text));
  }
  setAppLang(before);
}

TEST_F(SpeechControllerTest, AFailedEngineStartIsToldForEveryPlayAndNotThrown) {
  make();
  QSignalSpy failed(controller.get(), &TtsController::engineFailed);
  engine->initError = QStringLiteral("Connection to speech-dispatcher failed");
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Nothing reaches the handler of uncaught errors.
    EXPECT_EQ(failureOf(controller->playFrom(0, kText, "book-a")), QString());
    EXPECT_FALSE(controller->engineReady());
    ASSERT_EQ(failed.size(), attempt + 1);
    EXPECT_EQ(failed[attempt][0].toString(),
              QStringLiteral("읽어주기를 시작하지 못했습니다: Connection to speech-dispatcher failed"));
  }
  EXPECT_EQ(engine->inits.size(), 3);
  EXPECT_EQ(st().status, TtsStatus::stopped);
  engine->initError.reset();
  play(0);
  EXPECT_TRUE(controller->engineReady());
  EXPECT_EQ(st().status, TtsStatus::playing);
  EXPECT_EQ(failed.size(), 3);
}

TEST_F(SpeechControllerTest, SettingsAreReadClampedAndSaved) {
  store.saveSettings("tts", QJsonObject{{"rate", 2}});
  make();
  EXPECT_EQ(st().rate, 2.0);
  EXPECT_EQ(st().pitch, 1.0);
  EXPECT_EQ(st().zhLocale, QStringLiteral("zh-CN"));

  controller->setRate(5.0);
  controller->setPitch(0.1);
  EXPECT_EQ(st().rate, 3.0);
  EXPECT_EQ(st().pitch, 0.5);
  EXPECT_EQ(store.readSettings("tts"), (QJsonObject{{"rate", 3.0}, {"pitch", 0.5}, {"zh", "zh-CN"}}));

  // Rate and pitch reach the engine from the next sentence on.
  play(0);
  controller->setRate(0.2);
  EXPECT_EQ(engine->spoken.last().rate, 3.0);
  finish();
  EXPECT_EQ(engine->spoken.last().rate, 0.5);
  EXPECT_EQ(engine->spoken.last().pitch, 0.5);

  // A new Chinese variant starts the engine again at the next play.
  controller->setZhLocale("zh-TW");
  EXPECT_FALSE(controller->engineReady());
  EXPECT_EQ(store.readSettings("tts")->value("zh").toString(), QStringLiteral("zh-TW"));
  play(0);
  EXPECT_EQ(engine->inits, QStringList({"zh-CN", "zh-TW"}));

  // Stored values are taken as they are.
  store.saveSettings("tts", QJsonObject{{"rate", 5.0}, {"pitch", 0.1}, {"zh", "zh-TW"}});
  controller.reset();
  make();
  EXPECT_EQ(st().rate, 5.0);
  EXPECT_EQ(st().pitch, 0.1);
  EXPECT_EQ(st().zhLocale, QStringLiteral("zh-TW"));
}

TEST_F(SpeechControllerTest, WithoutAStoreNothingIsSaved) {
  store.saveSettings("tts", QJsonObject{{"rate", 2}});
  make(false);
  EXPECT_EQ(st().rate, 1.0);
  controller->setRate(1.5);
  EXPECT_EQ(store.readSettings("tts"), (QJsonObject{{"rate", 2}}));
}

TEST_F(SpeechControllerTest, ContinueFlagIsConsumedOnce) {
  make();
  EXPECT_FALSE(controller->consumeContinueOnNextOpen());
  controller->requestContinueOnNextOpen();
  EXPECT_TRUE(controller->consumeContinueOnNextOpen());
  EXPECT_FALSE(controller->consumeContinueOnNextOpen());
}

TEST_F(SpeechControllerTest, DestroyedWhileSpeaking) {
  make();
  play(0);
  controller->setSleepMinutes(1);
  controller.reset();
  settle();
  EXPECT_TRUE(timers->empty() ||
              std::none_of(timers->begin(), timers->end(), [](auto &t) { return *t.live; }));
}

TEST(TtsPlayback, CopyWithResetsCompletedAndClears) {
  TtsPlayback p;
  p.completed = true;
  p.sleepAt = QDateTime(QDate(2024, 1, 1), QTime(1, 0));
  p.stopAtOffset = 5;
  EXPECT_FALSE(p.copyWith({}).completed);
  EXPECT_TRUE(p.copyWith({.completed = true}).completed);
  const QDateTime later(QDate(2024, 1, 2), QTime(1, 0));
  EXPECT_FALSE(p.copyWith({.sleepAt = later, .clearSleep = true}).sleepAt.has_value());
  EXPECT_EQ(p.copyWith({.sleepAt = later}).sleepAt, later);
  EXPECT_FALSE(p.copyWith({.stopAtOffset = 9, .clearStopAt = true}).stopAtOffset.has_value());
  EXPECT_EQ(p.copyWith({.index = 3}).stopAtOffset, 5);
}

} // namespace
} // namespace parvel

namespace parvel {
namespace {

// The media session as the controller sees it: every call, in order.
class RecordingMediaHandler : public TtsAudioHandler {
public:
  void publishState(bool active, bool playing, std::chrono::milliseconds position) override {
    calls << QStringLiteral("state %1 %2 %3").arg(active).arg(playing).arg(position.count());
  }
  void publishItem(const QString &title, std::chrono::milliseconds duration) override {
    calls << QStringLiteral("item %1 %2").arg(title).arg(duration.count());
  }
  void clearItem() override { calls << QStringLiteral("clear"); }
  void setCommands(TtsMediaCommands c) override { commands = std::move(c); }

  QStringList calls;
  TtsMediaCommands commands;
};

TEST_F(SpeechControllerTest, PublishesToTheMediaSessionOnStatusChangesAndAtMostEveryFiveSecondsOtherwise) {
  const QString text = QStringLiteral("A.\nB.\nC.\nD.");
  make(false);
  auto handler = std::make_shared<RecordingMediaHandler>();
  controller->setHandler(handler);
  controller->setTitle(QStringLiteral("책"));
  play(0, text);
  // At rate 1 the estimate is 6 characters a second: the whole text of 11 in
  // 1833 ms, the first sentence at 0.
  ASSERT_EQ(handler->calls, (QStringList{"item 책 1833", "state 1 1 0"}));
  // Only the sentence moves: not again within 5 s, once after.
  finish();
  EXPECT_EQ(handler->calls.size(), 2);
  now = now.addSecs(5);
  finish();
  EXPECT_EQ(handler->calls.size(), 4);
  EXPECT_TRUE(handler->calls[2].startsWith(QStringLiteral("item 책 ")));
  // A pause is a status change; stopping clears the item; presses are the controller's commands.
  handler->commands.playPause();
  settle();
  EXPECT_EQ(st().status, TtsStatus::paused);
  EXPECT_TRUE(handler->calls.last().startsWith(QStringLiteral("state 1 0 ")));
  handler->commands.playPause();
  settle();
  EXPECT_EQ(st().status, TtsStatus::playing);
  handler->commands.stop();
  settle();
  EXPECT_EQ(st().status, TtsStatus::stopped);
  EXPECT_EQ(handler->calls.mid(handler->calls.size() - 2), (QStringList{"state 0 0 0", "clear"}));
  // An untitled book is published as the application.
  controller->setTitle(QString());
  play(0, text);
  EXPECT_TRUE(
      handler->calls.mid(handler->calls.size() - 2).first().startsWith(QStringLiteral("item Parvel ")));
  for (const QString &call : handler->calls)
    EXPECT_FALSE(call.contains(u'.')) << call.toStdString(); // no sentence ever
}

} // namespace
} // namespace parvel
