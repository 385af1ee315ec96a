/*
 * Speaks a book one sentence at a time and keeps the observers, the desktop's media session and
 * the stored settings in step with it. playFrom readies the engine, splits the text off the GUI
 * thread and spawns runLoop, which awaits the engine for each sentence. After a wait the members
 * may have changed or the controller may be gone, so the code checks a QPointer first, and a run
 * also compares its number with generation_. State changes pass through apply, which decides
 * whether publishMedia runs.
 */
#include "application/speech/speech_controller.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"
#include "data/tts/platform_tts_engine.h"
#include "data/tts/tts_audio_handler.h"
#include "data/tts/tts_engine.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

namespace parvel {

namespace {

const QString kSettingsKey = QStringLiteral("tts");

} // namespace

// Fields left unset in the change keep their value. The clear flags are applied after the values,
// so a change with both sleepAt and clearSleep ends without a sleep time.
TtsPlayback TtsPlayback::copyWith(const TtsPlaybackChange &c) const {
  TtsPlayback p = *this;
  if (c.status)
    p.status = *c.status;
  if (c.index)
    p.index = *c.index;
  if (c.sentStart)
    p.sentStart = *c.sentStart;
  if (c.sentEnd)
    p.sentEnd = *c.sentEnd;
  if (c.rate)
    p.rate = *c.rate;
  if (c.pitch)
    p.pitch = *c.pitch;
  if (c.zhLocale)
    p.zhLocale = *c.zhLocale;
  if (c.sleepAt)
    p.sleepAt = c.sleepAt;
  if (c.clearSleep)
    p.sleepAt.reset();
  if (c.stopAtOffset)
    p.stopAtOffset = c.stopAtOffset;
  if (c.clearStopAt)
    p.stopAtOffset.reset();
  // Copied even when unset, so a finished run's flag does not leak into the next state.
  p.completed = c.completed;
  return p;
}

namespace {

// Without a store, without saved settings or after a failed read, the defaults stand: speech has
// to start even then.
TtsPlayback initialPlayback(LocalStore *store) {
  TtsPlayback p;
  if (!store)
    return p;
  try {
    const auto saved = store->readSettings(kSettingsKey);
    if (!saved)
      return p;
    // Taken as stored, without clamping.
    p.rate = saved->value(QLatin1String("rate")).toDouble(1.0);
    p.pitch = saved->value(QLatin1String("pitch")).toDouble(1.0);
    p.zhLocale = saved->value(QLatin1String("zh")).toString(QStringLiteral("zh-CN"));
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("TTS settings unreadable: %1"), errorText(e));
  }
  return p;
}

} // namespace

TtsController::TtsController(std::unique_ptr<TtsEngine> engine, LocalStore *store,
                             std::unique_ptr<SpeechClock> clock, QObject *parent)
    : StateNotifier<TtsPlayback>(initialPlayback(store), parent), engine_(std::move(engine)), store_(store),
      clock_(std::move(clock)) {}

TtsController::~TtsController() {
  // The handler is shared and can outlive this controller, so its commands and item are taken away
  // here.
  if (handler_) {
    handler_->setCommands({});
    handler_->clearItem();
  }
  ++generation_;
  cancelSleep();
  spawn(stopEngine());
}

void TtsController::setHandler(std::shared_ptr<TtsAudioHandler> handler) {
  // The handler being replaced must not go on steering this controller.
  if (handler_)
    handler_->setCommands({});
  handler_ = std::move(handler);
  if (!handler_)
    return;
  // The commands are kept by the handler, so they hold a guarded pointer and do nothing once the
  // controller is gone.
  QPointer<TtsController> self(this);
  TtsMediaCommands commands;
  // One button, three outcomes: playing pauses, stopped starts the open reader's speech, and the
  // rest goes to resume, which acts only when paused.
  commands.playPause = [self] {
    if (!self)
      return;
    if (self->state().status == TtsStatus::playing)
      spawn(self->pause());
    else if (self->state().status == TtsStatus::stopped && self->starter_)
      self->starter_();
    else
      self->resume();
  };
  commands.play = [self] {
    if (!self)
      return;
    if (self->state().status == TtsStatus::stopped && self->starter_)
      self->starter_();
    else
      self->resume();
  };
  commands.pause = [self] {
    if (self)
      spawn(self->pause());
  };
  commands.next = [self] {
    if (self)
      spawn(self->skip(1));
  };
  commands.previous = [self] {
    if (self)
      spawn(self->skip(-1));
  };
  commands.stop = [self] {
    if (self && self->state().status != TtsStatus::stopped)
      spawn(self->stop());
  };
  commands.seek = [self](std::chrono::milliseconds at) {
    if (self)
      spawn(self->seekTo(at));
  };
  handler_->setCommands(std::move(commands));
  // Told again here because a reader may have registered its starter before this handler came.
  handler_->setBookOpen(bool(starter_));
}

quint64 TtsController::setStarter(std::function<void()> start, QString bookKey,
                                  std::function<void(qint64)> moveTo) {
  starter_ = std::move(start);
  starterBook_ = std::move(bookKey);
  moveReader_ = std::move(moveTo);
  if (handler_) {
    handler_->setBookOpen(bool(starter_));
    // Another book's item, kept since its speech stopped, is not this one.
    if (state().status == TtsStatus::stopped)
      publishMedia();
  }
  // If a new reader registers with key 2 before the old one clears with key 1, the old key no
  // longer matches and the new starter stays.
  return ++starterKey_;
}

void TtsController::clearStarter(quint64 key) {
  if (key != starterKey_)
    return; // a later reader's
  // Emptied before publishing: stoppedInOpenBook then answers false, which makes publishMedia
  // clear the item.
  starter_ = {};
  starterBook_.clear();
  moveReader_ = {};
  if (handler_) {
    if (state().status == TtsStatus::stopped)
      publishMedia(); // the book's item goes with it
    handler_->setBookOpen(false);
  }
}

// The reader's book must be the one whose sentences are held, and a sentence must have been
// reached: a sentStart of -1 gives no place to show.
bool TtsController::stoppedInOpenBook() const {
  return state().status == TtsStatus::stopped && starter_ && !starterBook_.isEmpty() &&
         starterBook_ == bookKey_ && !sentences_.isEmpty() && state().sentStart >= 0;
}

// The old status and index are read before setState replaces them. A changed status is published
// at once; a changed sentence only if the last publication is at least 5000 ms old, so one after
// 4999 ms is left out.
void TtsController::apply(TtsPlayback next) {
  const TtsStatus before = state().status;
  const qint64 beforeIndex = state().index;
  setState(std::move(next));
  const TtsPlayback &now = state();
  if (now.status != before) {
    publishMedia();
  } else if (now.status == TtsStatus::playing && now.index != beforeIndex) {
    // While only the sentence moves, at most one publication per 5 s.
    if (!lastPublishedAt_ || lastPublishedAt_->msecsTo(clock_->now()) >= 5000)
      publishMedia();
  }
}

// Built on first use from the rate of that moment, so setRate has to rescale it only if it already
// exists.
SpeechPace &TtsController::pace() {
  if (!pace_)
    pace_.emplace(state().rate);
  return *pace_;
}

// Times are estimates from character counts. At 5 characters per second, a text of 9000 is
// published as 30 minutes long, and a sentence starting at 450 as 1 minute 30 seconds in.
void TtsController::publishMedia() {
  if (!handler_)
    return;
  lastPublishedAt_ = clock_->now();
  const TtsPlayback &now = state();
  if (now.status == TtsStatus::stopped && !stoppedInOpenBook()) {
    handler_->publishState(false, false);
    handler_->clearItem();
    return;
  }
  if (now.status == TtsStatus::stopped) {
    // The open book stays the item, at the place where its play starts, so
    // the desktop can seek in it.
    handler_->publishItem(title_.isEmpty() ? QStringLiteral("Parvel") : title_, pace().timeFor(text_.size()));
    handler_->publishState(false, false, pace().timeFor(std::clamp<qint64>(now.sentStart, 0, text_.size())));
    return;
  }
  // Only the title and durations are handed on, never the text.
  handler_->publishItem(title_.isEmpty() ? QStringLiteral("Parvel") : title_, pace().timeFor(text_.size()));
  handler_->publishState(true, now.status == TtsStatus::playing,
                         pace().timeFor(std::clamp<qint64>(now.sentStart, 0, text_.size())));
}

// Failures are logged and swallowed, so callers can go on to set their new state after the wait.
QCoro::Task<> TtsController::stopEngine() {
  try {
    co_await engine_->stop();
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("TTS stop failed: %1"), errorText(e));
  }
}

// Up to three waits may lie between the call and the run: engine start, splitting, and the spawn
// of runLoop. An empty text ends here without any change of state.
QCoro::Task<> TtsController::playFrom(qint64 offset, QString text, QString bookKey) {
  QPointer<TtsController> self(this);
  const quint64 call = ++playCalls_;
  if (!engineReady_) {
    // Remembered across the wait: if zh-CN is being started and zh-TW is chosen meanwhile,
    // engineReady_ stays false and the next call starts the engine again.
    const QString zh = state().zhLocale;
    std::optional<QString> failure;
    try {
      co_await engine_->init(zh);
    } catch (const std::exception &e) {
      failure = errorText(e);
    }
    if (!self)
      co_return;
    if (failure) {
      // Every start asked for and refused is told: the reader pressed play.
      appLogf(QStringLiteral("TTS start failed: %1"), *failure);
      emit engineFailed(trf("읽어주기를 시작하지 못했습니다: {err}", {{"err", *failure}}));
      co_return;
    }
    // A variant chosen meanwhile needs its own start.
    if (state().zhLocale == zh)
      engineReady_ = true;
  }
  // For the same key the passed text is ignored and the held sentences are used, so changed text
  // needs a new key.
  if (bookKey != bookKey_) {
    text_ = text;
    bookKey_ = bookKey;
    sentences_.clear();
    splitting_ = QtConcurrent::run([t = std::move(text)] { return splitSentences(t); });
  }
  if (splitting_) {
    // A copy, because several calls can wait on the same split and the first to resume resets
    // splitting_; the later ones then find the sentences already stored.
    const QFuture<QList<Sentence>> split = *splitting_;
    const QString key = bookKey_;
    const QList<Sentence> result = co_await split;
    if (!self || bookKey_ != key)
      co_return; // another book took over meanwhile
    if (splitting_) {
      sentences_ = result;
      splitting_.reset();
    }
  }
  if (sentences_.isEmpty())
    co_return;
  // Calls that waited together resume in no fixed order: the last one made
  // starts its run, and an earlier one none.
  if (call != playCalls_)
    co_return;
  spawn(runLoop(sentenceIndexFor(sentences_, offset)));
}

// Speaks from start until the text ends, the stop-at limit is reached, the engine fails or another
// operation raises generation_. Only the first of these leaves a completed state.
QCoro::Task<> TtsController::runLoop(qsizetype start) {
  QPointer<TtsController> self(this);
  // Raising the number also ends the run before this one, at its next check after speak.
  const quint64 run = ++generation_;
  lastRunFailed_ = false;
  // The run keeps the book it started on, even when another one is split meanwhile.
  const QList<Sentence> sentences = sentences_;
  const QString text = text_;
  if (sentences.isEmpty())
    co_return;
  qsizetype i = std::clamp<qsizetype>(start, 0, sentences.size() - 1);
  bool limited = false;
  bool spokeInRun = false;
  while (i < sentences.size()) {
    const Sentence s = sentences[i];
    const TtsPlayback &now = state();
    // The limit is read anew for each sentence, so it can be set during a run. With a limit of
    // 120, a sentence from 100 to 130 is still spoken whole, and the run stops before the one at
    // 130.
    if (now.stopAtOffset && s.start >= *now.stopAtOffset) {
      limited = true;
      break;
    }
    // Starts from a fresh state, so completed is false again while speaking.
    TtsPlayback next;
    next.status = TtsStatus::playing;
    next.index = i;
    next.sentStart = s.start;
    next.sentEnd = s.end;
    next.rate = now.rate;
    next.pitch = now.pitch;
    next.zhLocale = now.zhLocale;
    next.sleepAt = now.sleepAt;
    next.stopAtOffset = now.stopAtOffset;
    apply(std::move(next));
    const QString piece = text.mid(s.start, s.end - s.start);
    // Kept until the takeover check below has passed, so a run already replaced reports no
    // failure.
    std::optional<QString> engineFailure;
    bool outputLost = false;
    QElapsedTimer spoken;
    spoken.start();
    try {
      co_await engine_->speak(piece, dominantLanguage(piece), state().rate, state().pitch);
    } catch (const SpeechEngineFailure &e) {
      engineFailure = errorText(e);
      outputLost = e.outputLost();
    } catch (...) {
      // A sentence that cannot be spoken is skipped.
    }
    if (!self || generation_ != run)
      co_return; // another operation took over
    if (engineFailure) {
      // Going on would race through the book: stop where the reader is and
      // start the engine afresh next time.
      engineReady_ = false;
      lastRunFailed_ = true;
      cancelSleep();
      apply(state().copyWith({.status = TtsStatus::stopped, .clearSleep = true, .clearStopAt = true}));
      // A run that was speaking says it stopped, and why; one whose first
      // sentence could not be spoken, that it did not start.
      if (outputLost)
        emit engineFailed(parvel::tr(QStringLiteral("오디오 출력이 끊겨 읽어주기를 멈췄습니다")));
      else if (spokeInRun)
        emit engineFailed(trf("읽어주기를 멈췄습니다: {err}", {{"err", *engineFailure}}));
      else
        emit engineFailed(trf("읽어주기를 시작하지 못했습니다: {err}", {{"err", *engineFailure}}));
      co_return;
    }
    pace().observe(piece.size(), std::chrono::nanoseconds(spoken.nsecsElapsed()));
    spokeInRun = true;
    ++i;
  }
  // The sleep timer must not outlive the run and stop a later one. The copy keeps index and
  // sentStart, which hold the place where speech ended.
  cancelSleep();
  apply(state().copyWith(
      {.status = TtsStatus::stopped, .completed = !limited, .clearSleep = true, .clearStopAt = true}));
}

QCoro::Task<> TtsController::pause() {
  if (state().status != TtsStatus::playing)
    co_return;
  QPointer<TtsController> self(this);
  // Raised before the engine is stopped: otherwise the speak cut short would look finished, and
  // the run would go on to the next sentence.
  ++generation_;
  co_await stopEngine();
  if (!self)
    co_return;
  apply(state().copyWith({.status = TtsStatus::paused}));
}

void TtsController::resume() {
  if (state().status != TtsStatus::paused || state().index < 0)
    return;
  spawn(runLoop(state().index));
}

QCoro::Task<> TtsController::stop() {
  QPointer<TtsController> self(this);
  ++generation_;
  cancelSleep();
  co_await stopEngine();
  if (!self)
    co_return;
  apply(state().copyWith({.status = TtsStatus::stopped, .clearSleep = true, .clearStopAt = true}));
}

// Playing goes on with a new run at the sentence; otherwise only the place moves, and a later
// resume speaks from there. An index outside the list is clamped to its ends.
QCoro::Task<> TtsController::jumpToIndex(qsizetype index) {
  QPointer<TtsController> self(this);
  const bool wasPlaying = state().status == TtsStatus::playing;
  ++generation_;
  co_await stopEngine();
  if (!self || sentences_.isEmpty())
    co_return;
  const qsizetype i = std::clamp<qsizetype>(index, 0, sentences_.size() - 1);
  if (wasPlaying) {
    spawn(runLoop(i));
    co_return;
  }
  apply(state().copyWith({.index = i, .sentStart = sentences_[i].start, .sentEnd = sentences_[i].end}));
}

// At the first sentence, -1 clamps to 0, so while playing that sentence starts over; +1 at the
// last one does the same.
QCoro::Task<> TtsController::skip(int delta) {
  if (state().index < 0 || sentences_.isEmpty())
    co_return;
  co_await jumpToIndex(std::clamp<qsizetype>(state().index + delta, 0, sentences_.size() - 1));
}

QCoro::Task<> TtsController::moveToOffset(qint64 offset) {
  if (sentences_.isEmpty() || state().status == TtsStatus::stopped)
    co_return;
  co_await jumpToIndex(sentenceIndexFor(sentences_, offset));
}

// Stopped speech takes a different path from playing or paused: no run exists to move, so only the
// stored place and the reader's change.
QCoro::Task<> TtsController::seekTo(std::chrono::milliseconds position) {
  if (sentences_.isEmpty() || (state().status == TtsStatus::stopped && !stoppedInOpenBook()))
    co_return;
  QPointer<TtsController> self(this);
  // The inverse of the publication's timeFor at the same pace.
  const double seconds = double(std::max<qint64>(0, position.count())) / 1000.0;
  // At 5 characters per second, 90000 ms is 90 seconds and gives offset 450; a time past the end
  // is cut to the text's length.
  const qint64 offset = std::clamp<qint64>(std::llround(seconds * pace().charsPerSec()), 0, text_.size());
  const qsizetype target = sentenceIndexFor(sentences_, offset);
  if (state().status == TtsStatus::stopped) {
    // Stopped: the place moves, in the controller and in the reader.
    const Sentence &s = sentences_[target];
    apply(state().copyWith({.index = target, .sentStart = s.start, .sentEnd = s.end}));
    if (moveReader_)
      moveReader_(s.start);
    // The reader's callback may have ended this controller. Publishing is explicit because apply
    // publishes no move while stopped.
    if (self)
      publishMedia();
    co_return;
  }
  co_await jumpToIndex(target);
  // A seek is answered with where it landed, whatever the throttle.
  if (self && state().status != TtsStatus::stopped)
    publishMedia();
}

// The old rate is read first because the pace is rescaled by both. A request for 5.0 is stored as
// 3.0, and the pace follows the stored value.
void TtsController::setRate(double rate) {
  const double old = state().rate;
  apply(state().copyWith({.rate = std::clamp(rate, 0.5, 3.0)}));
  if (pace_)
    pace_->rescale(old, state().rate);
  saveSettings();
}

void TtsController::setPitch(double pitch) {
  apply(state().copyWith({.pitch = std::clamp(pitch, 0.5, 2.0)}));
  saveSettings();
}

void TtsController::setZhLocale(const QString &locale) {
  apply(state().copyWith({.zhLocale = locale}));
  saveSettings();
  // Makes the next playFrom run the engine's init with the new variant; resume and skip go to
  // runLoop without it.
  engineReady_ = false;
}

// The timer does the stopping; sleepAt only records when, so 15 minutes puts it 900 seconds ahead.
// A new choice replaces the old timer, and the stop-at limit is cleared because only one of the
// two can hold.
void TtsController::setSleepMinutes(std::optional<int> minutes) {
  cancelSleep();
  if (!minutes) {
    apply(state().copyWith({.clearSleep = true, .clearStopAt = true}));
    return;
  }
  apply(state().copyWith({.sleepAt = clock_->now().addSecs(qint64(*minutes) * 60), .clearStopAt = true}));
  QPointer<TtsController> self(this);
  sleepTimer_ = clock_->after(std::chrono::minutes(*minutes), [self] {
    // Stopping drops this timer: leave its callback first.
    QTimer::singleShot(0, self, [self] {
      if (self)
        spawn(self->stop());
    });
  });
}

// Replaces a sleep timer; runLoop enforces the limit before it speaks a sentence.
void TtsController::setStopAtOffset(qint64 offset) {
  cancelSleep();
  apply(state().copyWith({.stopAtOffset = offset, .clearSleep = true}));
}

// The three values are captured together now, so a delayed write stores this moment's set. The key
// names must match those initialPlayback reads.
void TtsController::saveSettings() {
  if (!store_)
    return;
  const TtsPlayback &p = state();
  // Refused by the disk: the value stays in memory, is told, and is written
  // with the next write.
  store_->writeOrKeep(LocalStore::KeptWrite::settings, kSettingsKey,
                      [value = QJsonObject{{"rate", p.rate}, {"pitch", p.pitch}, {"zh", p.zhLocale}}](
                          LocalStore &store) { store.saveSettings(kSettingsKey, value); });
}

// Only UnimplementedError is taken to mean that there is no store; other errors leave this
// function. Without a media handler the controller speaks but publishes nothing.
const NotifierProvider<TtsController> ttsControllerProvider{[](ProviderRef ref) {
  LocalStore *store = nullptr;
  try {
    store = ref.watch(localStoreProvider);
  } catch (const UnimplementedError &) {
    // Speech works without persistence.
  }
  auto controller = std::make_unique<TtsController>(makeSystemTtsEngine(), store);
  if (TtsAudioHandlerPtr handler = ref.watch(ttsAudioHandlerProvider))
    controller->setHandler(std::move(handler));
  return controller;
}};

} // namespace parvel
