#pragma once

#include "application/providers/notifier.h"
#include "application/providers/provider_container.h"
#include "application/speech/speech_clock.h"
#include "core/text/sentences.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class LocalStore;
class TtsAudioHandler;
class TtsEngine;

enum class TtsStatus { stopped, playing, paused };

struct TtsPlaybackChange {
  std::optional<TtsStatus> status;
  std::optional<qint64> index;
  std::optional<qint64> sentStart;
  std::optional<qint64> sentEnd;
  std::optional<double> rate;
  std::optional<double> pitch;
  std::optional<QString> zhLocale;
  std::optional<QDateTime> sleepAt;
  std::optional<qint64> stopAtOffset;
  // Not kept by a copy: only a copy that says so is completed.
  bool completed = false;
  bool clearSleep = false;  // wins over sleepAt
  bool clearStopAt = false; // wins over stopAtOffset
};

// What observers of speech see. No value equality: every new state notifies.
struct TtsPlayback {
  TtsStatus status = TtsStatus::stopped;
  qint64 index = -1; // current sentence, -1 before the first
  qint64 sentStart = -1;
  qint64 sentEnd = -1; // exclusive
  double rate = 1.0;
  double pitch = 1.0;
  QString zhLocale = QStringLiteral("zh-CN");
  std::optional<QDateTime> sleepAt; // local time the sleep timer stops speech
  std::optional<qint64> stopAtOffset;
  // True only in the state that ends a run which went past the last sentence:
  // the reader then carries speech over into the next unit.
  bool completed = false;

  TtsPlayback copyWith(const TtsPlaybackChange &c) const;
};

// Reads a book aloud sentence by sentence. Runs are serialised by a run
// counter: every operation that ends or replaces a run raises it first, and a
// run that finds it raised after an utterance ends quietly, so of interleaved
// operations the last one to raise it survives. Speech settings are stored
// under "tts". GUI thread only; the returned tasks are meant for spawn().
class TtsController : public StateNotifier<TtsPlayback> {
  Q_OBJECT
public:
  // store may be null: defaults, nothing saved.
  TtsController(std::unique_ptr<TtsEngine> engine, LocalStore *store,
                std::unique_ptr<SpeechClock> clock = systemSpeechClock(), QObject *parent = nullptr);
  ~TtsController() override;

  // Starts a run at the sentence holding offset; completes once it started.
  // The text is split only when bookKey differs from the held book's.
  // A failed engine start is told by engineFailed, never thrown.
  QCoro::Task<> playFrom(qint64 offset, QString text, QString bookKey);
  QCoro::Task<> pause();
  // Speaks the paused sentence again from its start.
  void resume();
  QCoro::Task<> stop();
  QCoro::Task<> skip(int delta);
  // Moves to the sentence holding offset; only while playing or paused.
  QCoro::Task<> moveToOffset(qint64 offset);
  // Moves to the sentence at this time of the book, by the estimate the
  // media session's position and length come from; while stopped, in the
  // open reader's book only, and the reader's place moves there (its play
  // then starts there). Publishes the new position at once.
  QCoro::Task<> seekTo(std::chrono::milliseconds position);

  // The open reader's own start of speech (at its place), for the media
  // session's play while speech is stopped; its book, and how a seek while
  // stopped moves its place. While speech stopped in that book, the media
  // session keeps it as its item at the place of the sentence spoken last.
  // Returns a key for clearStarter, which only the same reader's key clears.
  quint64 setStarter(std::function<void()> start, QString bookKey = {},
                     std::function<void(qint64 offset)> moveTo = {});
  void clearStarter(quint64 key);

  void setRate(double rate);   // clamped to 0.5..3.0; from the next sentence
  void setPitch(double pitch); // clamped to 0.5..2.0; from the next sentence
  // "zh-CN" or "zh-TW"; takes effect at the next playFrom.
  void setZhLocale(const QString &locale);
  // None clears both the timer and the stop-at limit.
  void setSleepMinutes(std::optional<int> minutes);
  void setStopAtOffset(qint64 offset);

  void requestContinueOnNextOpen() { continueOnNextOpen_ = true; }
  bool consumeContinueOnNextOpen() { return std::exchange(continueOnNextOpen_, false); }

  // The media session shown by the desktop; its presses map to the
  // controller's own commands. None publishes nothing.
  void setHandler(std::shared_ptr<TtsAudioHandler> handler);
  const std::shared_ptr<TtsAudioHandler> &handler() const { return handler_; }

  // The book title the reader sets before it starts speech.
  void setTitle(const QString &title) { title_ = title; }
  const QString &title() const { return title_; }

  const QList<Sentence> &sentences() const { return sentences_; }
  const QString &bookKey() const { return bookKey_; }
  quint64 generation() const { return generation_; }
  bool engineReady() const { return engineReady_; }
  // The last run stopped because the engine cannot speak (it is stopped
  // where that happened, not completed).
  bool lastRunFailed() const { return lastRunFailed_; }

signals:
  // The engine could not start, or stopped a run because it cannot speak:
  // one line for the reader, in the UI language, for every such failure.
  void engineFailed(const QString &message);

private:
  // Every state change goes through here: it stores, notifies, then publishes.
  void apply(TtsPlayback next);
  void publishMedia();
  SpeechPace &pace();
  QCoro::Task<> runLoop(qsizetype start);
  QCoro::Task<> jumpToIndex(qsizetype index);
  QCoro::Task<> stopEngine();
  void saveSettings();
  void cancelSleep() { sleepTimer_.reset(); }

  std::unique_ptr<TtsEngine> engine_;
  LocalStore *store_;
  std::unique_ptr<SpeechClock> clock_;
  QString title_;
  QString text_;
  QString bookKey_;
  QList<Sentence> sentences_;
  std::optional<QFuture<QList<Sentence>>> splitting_;
  quint64 generation_ = 0;
  quint64 playCalls_ = 0;
  bool engineReady_ = false;
  bool lastRunFailed_ = false;
  std::unique_ptr<SpeechClock::Timer> sleepTimer_;
  bool continueOnNextOpen_ = false;
  std::shared_ptr<TtsAudioHandler> handler_;
  // Speech is stopped in the open reader's book, whose sentences are held.
  bool stoppedInOpenBook() const;

  std::function<void()> starter_;
  QString starterBook_;
  std::function<void(qint64)> moveReader_;
  quint64 starterKey_ = 0;
  std::optional<QDateTime> lastPublishedAt_;
  std::optional<SpeechPace> pace_;
};

// The one speech controller, over a new system engine and the store when
// start-up gave one, publishing to the media handler when one is supplied.
extern const NotifierProvider<TtsController> ttsControllerProvider;

} // namespace parvel
