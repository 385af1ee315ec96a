#include "data/tts/qt_speech_client.h"

#include "core/util/errors.h"
#include "data/tts/tts_engine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextToSpeech>
#include <QTimer>
#include <QVoice>

#include <algorithm>
#include <coroutine>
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

} // namespace

QtSpeechClient::QtSpeechClient(const QStringList &engines, QObject *parent)
    : QObject(parent), engines_(engines) {}

QTextToSpeech *QtSpeechClient::tts() {
  if (tts_)
    return tts_;
  // Starting an engine can take seconds (speech-dispatcher is spawned): only at the first use.
  const QStringList available = QTextToSpeech::availableEngines();
  for (const QString &name : engines_) {
    if (!available.contains(name))
      continue;
    delete tts_;
    tts_ = new QTextToSpeech(name, this);
    if (tts_->state() != QTextToSpeech::Error)
      break;
  }
  if (!tts_)
    tts_ = new QTextToSpeech(this);
  connect(tts_, &QTextToSpeech::stateChanged, this, [this](QTextToSpeech::State s) { onState(int(s)); });
  connect(tts_, &QTextToSpeech::errorOccurred, this,
          [this](QTextToSpeech::ErrorReason, const QString &message) { onError(message); });
  return tts_;
}

QtSpeechClient::~QtSpeechClient() = default;

QString QtSpeechClient::engineName() const {
  return tts_ ? tts_->engine() : QString();
}

void QtSpeechClient::setTimeouts(std::chrono::milliseconds start, std::chrono::milliseconds stop) {
  startTimeout_ = start;
  stopTimeout_ = stop;
}

void QtSpeechClient::awaitCompletion() {
  if (tts()->engine().isEmpty() || tts()->state() == QTextToSpeech::Error) {
    const QString why = tts()->errorString();
    throw AppError(why.isEmpty() ? QStringLiteral("no text-to-speech engine") : why);
  }
}

std::optional<QList<SpeechVoice>> QtSpeechClient::voices() {
  QList<SpeechVoice> out;
  voiceCache_.clear();
  for (const QLocale &locale : tts()->availableLocales()) {
    // Every locale switch fetches the engine's whole voice list again: visit
    // only the languages read aloud here, and the unknown-language group that
    // holds espeak-ng's Mandarin.
    const QLocale::Language lang = locale.language();
    if (lang != QLocale::Korean && lang != QLocale::English && lang != QLocale::Chinese &&
        locale != QLocale::c())
      continue;
    tts()->setLocale(locale);
    for (const QVoice &v : tts()->availableVoices()) {
      SpeechVoice sv{v.name(), voiceLocale(v)};
      voiceCache_.insert(voiceKey(sv), v);
      out.append(std::move(sv));
    }
  }
  return out;
}

void QtSpeechClient::setLanguage(const QString &locale) {
  const QLocale l = localeOf(locale);
  if (tts()->locale() != l)
    tts()->setLocale(l);
}

void QtSpeechClient::setVoice(const SpeechVoice &voice) {
  const auto it = voiceCache_.constFind(voiceKey(voice));
  if (it == voiceCache_.constEnd()) {
    setLanguage(voice.locale);
    return;
  }
  if (tts()->locale() != it->locale())
    tts()->setLocale(it->locale());
  if (tts()->voice() != *it)
    tts()->setVoice(*it);
}

void QtSpeechClient::setRate(double rate) {
  tts()->setRate(qtSpeechRate(rate));
}
void QtSpeechClient::setPitch(double pitch) {
  tts()->setPitch(qtSpeechPitch(pitch));
}

void QtSpeechClient::onState(int state) {
  const auto u = current_;
  if (!u || u->done)
    return;
  switch (QTextToSpeech::State(state)) {
  case QTextToSpeech::Speaking:
    u->begun = true;
    break;
  case QTextToSpeech::Ready:
    // A Ready before this utterance began belongs to the one cut before it.
    if (u->begun || u->stopping)
      u->finish();
    break;
  case QTextToSpeech::Error:
    u->finish(u->stopping ? QString() : tts()->errorString());
    break;
  case QTextToSpeech::Paused:
    break;
  }
}

void QtSpeechClient::onError(const QString &message) {
  if (const auto u = current_; u && !u->done)
    u->finish(u->stopping ? QString() : message);
}

QCoro::Task<> QtSpeechClient::cutCurrent() {
  const auto u = current_;
  if (!u || u->done)
    co_return;
  u->stopping = true;
  tts()->stop();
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
  tts()->say(text);
  QTimer::singleShot(startTimeout_, this, [w = std::weak_ptr(u)] {
    if (const auto u = w.lock(); u && !u->begun)
      u->finish(QStringLiteral("the speech engine did not start speaking"));
  });
  UtteranceDone done{u};
  co_await done;
  if (!u->error.isEmpty())
    throw SpeechEngineFailure(u->error);
}

QCoro::Task<> QtSpeechClient::stop() {
  co_await cutCurrent();
}

} // namespace parvel
