/*
 * Acts out a speech engine from switches set by the test: a call is recorded first, then throws or
 * completes as the switches say. speak() waits on a shared Pending until finishCurrent(), stop()
 * or the next speak() finishes it. Waiting coroutines resume through calls queued on the
 * application object, so a QCoreApplication and a running event loop are needed.
 */
#include "support/fake_tts_engine.h"

#include "core/util/errors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <vector>

namespace parvel::testing {

struct FakeTtsEngine::Pending {
  bool done = false;
  std::vector<std::coroutine_handle<>> waiters;
  // Gone with the engine: its waiters are then never resumed.
  std::weak_ptr<bool> alive;

  void finish() {
    if (done)
      return;
    // Set before the waiters are posted: a later finish() then does nothing, and a later await
    // doesn't suspend.
    done = true;
    for (const auto h : std::exchange(waiters, {}))
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [h, alive = alive] {
            if (alive.lock())
              h.resume();
          },
          Qt::QueuedConnection);
  }
};

namespace {
struct PendingDone {
  // Shared ownership keeps the utterance alive after current_ has moved on to the next one.
  std::shared_ptr<FakeTtsEngine::Pending> p;
  bool await_ready() const noexcept { return p->done; }
  void await_suspend(std::coroutine_handle<> h) { p->waiters.push_back(h); }
  void await_resume() const noexcept {}
};
// Suspends until the event loop comes round again.
struct NextTurn {
  std::weak_ptr<bool> alive;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [h, alive = alive] {
          if (alive.lock())
            h.resume();
        },
        Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}
};
} // namespace

// Releasing alive_ makes lock() fail in resumptions still queued.
FakeTtsEngine::~FakeTtsEngine() = default;

QCoro::Task<VoiceAvailability> FakeTtsEngine::init(QString zhLocale) {
  inits << zhLocale;
  if (initError)
    throw AppError(*initError);
  co_return voices;
}

QCoro::Task<> FakeTtsEngine::speak(QString text, SpeechLang lang, double rate, double pitch) {
  spoken.append({text, lang, rate, pitch});
  // Both failures throw before current_ is touched, so an earlier utterance stays under way.
  // failSpeak wins when both are set.
  if (failSpeak)
    throw AppError(QStringLiteral("speech failed"));
  if (engineFailure)
    throw SpeechEngineFailure(*engineFailure, outputLost);
  // One utterance at a time, as the platform client keeps it.
  if (current_)
    current_->finish();
  auto p = std::make_shared<Pending>();
  p->alive = alive_;
  current_ = p;
  if (finishAtOnce)
    p->finish();
  PendingDone done{p};
  co_await done;
}

QCoro::Task<> FakeTtsEngine::stop() {
  ++stops;
  if (current_)
    current_->finish();
  // finish() queued its resumptions first, so the cut speak() resumes before this stop().
  if (asyncStop) {
    NextTurn turn{alive_};
    co_await turn;
  }
}

void FakeTtsEngine::finishCurrent() {
  if (current_)
    current_->finish();
}

bool FakeTtsEngine::speaking() const {
  return current_ && !current_->done;
}

QStringList FakeTtsEngine::spokenTexts() const {
  QStringList out;
  for (const Call &c : spoken)
    out << c.text;
  return out;
}

} // namespace parvel::testing
