#include "data/tts/qt_speech_client.h"

#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/tts/audio_server_watch.h"
#include "data/tts/speech_errors.h"
#include "data/tts/tts_engine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextToSpeech>
#include <QTimer>
#include <QVoice>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <coroutine>
#include <unistd.h>
#include <vector>

namespace parvel {

double qtSpeechRate(double rate) {
  const double r = std::clamp(rate, 0.5, 3.0);
  return r <= 1.0 ? (r - 1.0) / 0.5 : (r - 1.0) / 2.0;
}

double qtSpeechPitch(double pitch) {
  const double p = std::clamp(pitch, 0.5, 2.0);
  return p <= 1.0 ? (p - 1.0) / 0.5 : (p - 1.0) / 1.0;
}

// One utterance from say() to its end. Finishing resumes its waiters from the
// event loop, never inside the engine's signal.
struct QtSpeechClient::Utterance {
  bool begun = false;
  bool stopping = false;
  bool done = false;
  QString error;
  std::vector<std::coroutine_handle<>> waiters;

  void finish(const QString &failure = {}) {
    if (done)
      return;
    done = true;
    error = failure;
    for (const auto h : std::exchange(waiters, {}))
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
};

namespace {

struct UtteranceDone {
  std::shared_ptr<QtSpeechClient::Utterance> u;
  bool await_ready() const noexcept { return u->done; }
  void await_suspend(std::coroutine_handle<> h) { u->waiters.push_back(h); }
  void await_resume() const noexcept {}
};

QString localeText(const QLocale &l) {
  return l.name().replace(u'_', u'-');
}
QLocale localeOf(const QString &text) {
  return QLocale(QString(text).replace(u'-', u'_'));
}

// espeak-ng names Mandarin "cmn", a language Qt does not know: its voices come
// with the C locale. They are the Chinese voices of such a system.
QString voiceLocale(const QVoice &v) {
  if (v.locale() == QLocale::c() && v.name().startsWith(u"Chinese (Mandarin"))
    return QStringLiteral("zh-CN");
  return localeText(v.locale());
}

QString voiceKey(const SpeechVoice &v) {
  return v.name + QChar(0) + v.locale;
}

// Qt Multimedia, which flite plays through, keeps the sound server it saw
// for the whole process: once that server went away, every flite engine made
// afterwards crashes on its first sentence. Flite is then not used again.
std::atomic<bool> fliteBarred{false};
const QString kFlite = QStringLiteral("flite");

// How long a sound server that is there may take to answer a round trip.
constexpr std::chrono::milliseconds kServerAnswerBound{2000};

// Once that server went away, Qt Multimedia's own sound server thread can
// deadlock on it, and its exit handler then waits for that thread for ever:
// a process that played through flite and lost its server ends before that
// handler, with its own status, once the log is written.
void endBeforeQtMultimedia(int status, void *) {
  if (!AudioServerWatch::lostInThisProcess())
    return;
  waitForAppLogSync(std::chrono::seconds(2));
  std::fflush(nullptr);
  ::_exit(status);
}

void guardExitAfterFlite() {
  static std::once_flag once;
  std::call_once(once, [] { ::on_exit(&endBeforeQtMultimedia, nullptr); });
}

void barFlite() {
  fliteBarred = true;
  guardExitAfterFlite();
}

} // namespace

QtSpeechClient::QtSpeechClient(const QStringList &engines, QObject *parent)
    : QObject(parent), engines_(engines), watch_(new AudioServerWatch(this)) {
  connect(watch_, &AudioServerWatch::serverLost, this, &QtSpeechClient::onAudioLost);
}

QCoro::Task<bool> QtSpeechClient::ensureEngine() {
  if (starting_) {
    const auto ok = co_await EngineReply<bool>::Awaiter{starting_};
    co_return ok.value_or(false);
  }
  if (engine_)
    co_return true;
  QPointer<QtSpeechClient> self(this);
  const auto reply = std::make_shared<EngineReply<bool>>();
  starting_ = reply;
  // Before the engine opens its output: the watch must see the server the engine plays to.
  watch_->arm();
  auto *engine = new SpeechEngineThread(this);
  engine_ = engine;
  connect(engine, &SpeechEngineThread::stateChanged, this, &QtSpeechClient::onState);
  connect(engine, &SpeechEngineThread::errorOccurred, this, &QtSpeechClient::onError);
  QStringList tried;
  for (const QString &name : engines_)
    if (name != kFlite || !fliteBarred.load())
      tried.append(name);
  // Starting an engine can take seconds (speech-dispatcher is spawned): only
  // at the first use. Qt's own choice, when none of ours is there, may be
  // flite: not once flite is kept out.
  const auto started = co_await engine->start(tried, !fliteBarred.load(), startTimeout_);
  if (!self)
    co_return false;
  bool ok = false;
  if (engine_ != engine) {
    // Dropped while it was starting.
  } else if (!started) {
    appLogf(QStringLiteral("TTS engine did not answer within %1 ms"), qint64(startTimeout_.count()));
    dropEngine(true);
  } else {
    for (const QString &refused : started->refused)
      appLogf(QStringLiteral("TTS engine %1 unavailable: %2"), refused.section(QChar(0), 0, 0),
              refused.section(QChar(0), 1));
    engineName_ = started->engine;
    state_ = started->state;
    engineError_ = started->error;
    engineLocale_ = started->locale;
    engineVoice_ = started->voice;
    applyWanted();
    ok = true;
  }
  starting_.reset();
  reply->finish(ok);
  co_return ok;
}

void QtSpeechClient::applyWanted() {
  if (wantedLocale_ && engineLocale_ != *wantedLocale_)
    sendLocale(*wantedLocale_);
  if (wantedVoice_ && engineVoice_ != *wantedVoice_)
    sendVoice(*wantedVoice_);
  if (qtRate_)
    engine_->setRate(*qtRate_);
  if (qtPitch_)
    engine_->setPitch(*qtPitch_);
}

void QtSpeechClient::sendLocale(const QLocale &locale) {
  engine_->setLocale(locale);
  engineLocale_ = locale;
  // A new locale brings its own voice.
  engineVoice_ = QVoice();
}

void QtSpeechClient::sendVoice(const QVoice &voice) {
  engine_->setVoice(voice);
  engineVoice_ = voice;
}

QtSpeechClient::~QtSpeechClient() = default;

QString QtSpeechClient::engineName() const {
  return engineName_;
}

void QtSpeechClient::setTimeouts(std::chrono::milliseconds start, std::chrono::milliseconds stop) {
  startTimeout_ = start;
  stopTimeout_ = stop;
}

QCoro::Task<> QtSpeechClient::awaitCompletion() {
  QPointer<QtSpeechClient> self(this);
  const bool answered = co_await ensureEngine();
  if (!self)
    co_return;
  if (!answered)
    throw AppError(speechFailureText(QString::fromLatin1(kSpeechStalled)));
  if (engineName_.isEmpty() || state_ == QTextToSpeech::Error ||
      (engineName_ == kFlite && fliteBarred.load())) {
    // No other engine started and flite is kept out since it lost its sound
    // server: only a new process can play through flite again, so that is
    // the reason the reader is told (the other engine's own is logged).
    const bool barred =
        fliteBarred.load() && engines_.contains(kFlite) && QTextToSpeech::availableEngines().contains(kFlite);
    const QString own = engineError_;
    if (barred && !own.isEmpty())
      appLogf(QStringLiteral("TTS engine %1 unavailable: %2"), engineName_, own);
    const QString why = barred ? QString::fromLatin1(kSpeechRestartNeeded) : own;
    dropEngine();
    throw AppError(speechFailureText(why.isEmpty() ? QString::fromLatin1(kSpeechNoEngine) : why));
  }
}

QCoro::Task<std::optional<QList<SpeechVoice>>> QtSpeechClient::voices() {
  QPointer<QtSpeechClient> self(this);
  if (!co_await ensureEngine() || !self)
    co_return std::nullopt;
  SpeechEngineThread *engine = engine_;
  // Every locale switch fetches the engine's whole voice list again: visit
  // only the languages read aloud here, and the unknown-language group that
  // holds espeak-ng's Mandarin.
  const auto wanted = [](const QLocale &locale) {
    const QLocale::Language lang = locale.language();
    return lang == QLocale::Korean || lang == QLocale::English || lang == QLocale::Chinese ||
           locale == QLocale::c();
  };
  const auto listed = co_await engine->voices(wanted, startTimeout_);
  if (!self || engine_ != engine)
    co_return std::nullopt;
  if (!listed) {
    appLogf(QStringLiteral("TTS engine %1 did not list its voices in time"), engineName_);
    dropEngine(true);
    co_return std::nullopt;
  }
  engineLocale_ = listed->locale;
  engineVoice_ = QVoice();
  QList<SpeechVoice> out;
  voiceCache_.clear();
  for (const QVoice &v : listed->voices) {
    SpeechVoice sv{v.name(), voiceLocale(v)};
    voiceCache_.insert(voiceKey(sv), v);
    out.append(std::move(sv));
  }
  co_return out;
}

void QtSpeechClient::setLanguage(const QString &locale) {
  const QLocale l = localeOf(locale);
  wantedLocale_ = l;
  wantedVoice_.reset();
  if (engine_ && !starting_ && engineLocale_ != l)
    sendLocale(l);
}

void QtSpeechClient::setVoice(const SpeechVoice &voice) {
  const auto it = voiceCache_.constFind(voiceKey(voice));
  if (it == voiceCache_.constEnd()) {
    setLanguage(voice.locale);
    return;
  }
  wantedLocale_ = it->locale();
  wantedVoice_ = *it;
  if (!engine_ || starting_)
    return;
  if (engineLocale_ != it->locale())
    sendLocale(it->locale());
  if (engineVoice_ != *it)
    sendVoice(*it);
}

void QtSpeechClient::setRate(double rate) {
  rate_ = std::clamp(rate, 0.5, 3.0);
  qtRate_ = qtSpeechRate(rate);
  if (engine_ && !starting_)
    engine_->setRate(*qtRate_);
}

std::chrono::milliseconds QtSpeechClient::longestSpeaking(const QString &text) const {
  // Slower than any voice speaks at that rate, with room for a slow start.
  constexpr double kMinCharsPerSecond = 4.0;
  const auto letters =
      std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
  return stallMargin_ +
         std::chrono::milliseconds(qint64(1000.0 * double(letters) / (kMinCharsPerSecond * rate_)));
}
void QtSpeechClient::setPitch(double pitch) {
  qtPitch_ = qtSpeechPitch(pitch);
  if (engine_ && !starting_)
    engine_->setPitch(*qtPitch_);
}

void QtSpeechClient::onState(int state, const QString &error) {
  state_ = state;
  if (state == QTextToSpeech::Error)
    engineError_ = error;
  const auto u = current_;
  if (!u || u->done)
    return;
  switch (QTextToSpeech::State(state)) {
  case QTextToSpeech::Speaking:
    u->begun = true;
    // Playing: Qt Multimedia's exit handlers exist by now, and one made now runs before them.
    if (engineName_ == kFlite)
      guardExitAfterFlite();
    break;
  case QTextToSpeech::Ready:
    // A Ready before this utterance began belongs to the one cut before it.
    if (u->begun || u->stopping)
      u->finish();
    break;
  case QTextToSpeech::Error:
    u->finish(u->stopping ? QString() : error);
    break;
  case QTextToSpeech::Paused:
    break;
  }
}

void QtSpeechClient::onError(const QString &message) {
  const auto u = current_;
  if (message == QLatin1String(kSpeechDaemonGone)) {
    // Its client library is never called again (destroying the engine would
    // call it): the next use makes a fresh engine, whose daemon is spawned anew.
    appLog(QStringLiteral("TTS: the speech-dispatcher daemon went away"));
    dropEngine(true);
  }
  if (u && !u->done)
    u->finish(u->stopping ? QString() : message);
}

void QtSpeechClient::onAudioLost() {
  if (!engine_ || !watch_->lost())
    return;
  appLogf(QStringLiteral("TTS: the sound server went away under %1"), engineName_);
  if (engineName_ == kFlite)
    barFlite();
  const auto u = current_;
  dropEngine();
  if (u && !u->done)
    u->finish(QString::fromLatin1(kSpeechAudioLost));
}

void QtSpeechClient::dropEngine(bool hung) {
  if (!engine_)
    return;
  // The engine that lost its output is not asked anything more: its
  // late signals go nowhere, and the next use makes a fresh one.
  engine_->disconnect(this);
  // A flite that hangs is stuck in Qt Multimedia on a lost sound server:
  // kept out as after a loss that was seen.
  if (engineName_ == kFlite && (hung || AudioServerWatch::lostInThisProcess()))
    barFlite();
  // A flite kept out is left as it is for the rest of the process (destroying
  // it stops Qt Multimedia's sound server thread, which can deadlock on the
  // server it lost), and so is an engine that stopped answering.
  if (hung || (engineName_ == kFlite && fliteBarred.load()))
    engine_->abandon();
  engine_->deleteLater();
  engine_ = nullptr;
  engineName_.clear();
  state_ = 0;
  engineError_.clear();
  engineLocale_ = QLocale();
  engineVoice_ = QVoice();
  voiceCache_.clear();
}

QCoro::Task<> QtSpeechClient::cutCurrent() {
  const auto u = current_;
  if (!u || u->done)
    co_return;
  u->stopping = true;
  if (engine_)
    engine_->stop();
  // An engine that never confirms the stop does not hold the next utterance up.
  QTimer::singleShot(stopTimeout_, this, [w = std::weak_ptr(u)] {
    if (const auto u = w.lock())
      u->finish();
  });
  UtteranceDone done{u};
  co_await done;
}

QCoro::Task<> QtSpeechClient::speak(QString text) {
  QPointer<QtSpeechClient> self(this);
  // Saying while speaking would let the earlier utterance's end complete this one.
  while (current_ && !current_->done) {
    co_await cutCurrent();
    if (!self)
      co_return;
  }
  const auto u = std::make_shared<Utterance>();
  current_ = u;
  if (watch_->lost()) {
    // The server went away between sentences: flite would crash on this one.
    onAudioLost();
    u->finish(QString::fromLatin1(kSpeechAudioLost));
  } else if (!co_await ensureEngine()) {
    if (!self)
      co_return;
    u->finish(QString::fromLatin1(kSpeechStalled));
  } else if (!self) {
    co_return;
  } else if (u->stopping) {
    // Cut while the engine was being made: nothing was said.
    u->finish();
  } else if (engine_) {
    engine_->say(text);
  }
  QTimer::singleShot(startTimeout_, this, [this, w = std::weak_ptr(u)] {
    if (const auto u = w.lock(); u && !u->begun && !u->done) {
      dropEngine(true);
      u->finish(QString::fromLatin1(kSpeechDidNotStart));
    }
  });
  // An engine whose output went where no watch sees it (speech-dispatcher
  // without its sound server) stays "speaking" for ever.
  QTimer::singleShot(longestSpeaking(text), this, [this, w = std::weak_ptr(u)] {
    if (const auto u = w.lock(); u && !u->done) {
      dropEngine(true);
      u->finish(QString::fromLatin1(kSpeechStalled));
    }
  });
  UtteranceDone done{u};
  co_await done;
  // An engine that ends a sentence early when its output vanishes can say so
  // before the watch has seen the server go: one round trip tells.
  bool serverGone = false;
  if (self && !u->stopping)
    serverGone = watch_->connected() ? !co_await watch_->stillThere(kServerAnswerBound) : watch_->lost();
  // The sound server went while it was under way: however the engine ended
  // it (at once, with its own error, or as if spoken), it was not heard.
  if (self && serverGone && u->error != QLatin1String(kSpeechAudioLost)) {
    appLogf(QStringLiteral("TTS: utterance ended after the sound server went (%1)"),
            u->error.isEmpty() ? QStringLiteral("no error") : u->error);
    onAudioLost();
    u->error = QString::fromLatin1(kSpeechAudioLost);
  }
  if (!u->error.isEmpty())
    throw SpeechEngineFailure(speechFailureText(u->error), u->error == QLatin1String(kSpeechAudioLost));
}

QCoro::Task<> QtSpeechClient::stop() {
  co_await cutCurrent();
}

} // namespace parvel
