#include "data/tts/platform_tts_engine.h"

#include "data/tts/qt_speech_client.h"
#include "data/tts/speech_errors.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace parvel {

namespace {

// Faster than any voice speaks at rate 1 (people speak some 5 to 10 syllables
// a second); an utterance done quicker was never heard.
constexpr double kMaxCharsPerSecond = 40.0;
// Below this many letters an early end proves nothing ("네.", "…").
constexpr int kMinJudgedLetters = 6;

qint64 steadyMs() {
  static const QElapsedTimer started = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return started.elapsed();
}

} // namespace

qint64 shortestSpeakingMs(const QString &text, double rate) {
  const auto letters =
      std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
  if (letters < kMinJudgedLetters)
    return 0;
  return qint64(1000.0 * double(letters) / (kMaxCharsPerSecond * std::clamp(rate, 0.5, 3.0)));
}

PlatformTtsEngine::PlatformTtsEngine(std::unique_ptr<SpeechClient> client, Clock clock)
    : client_(std::move(client)), clock_(clock ? std::move(clock) : Clock(&steadyMs)) {}

PlatformTtsEngine::~PlatformTtsEngine() = default;

std::optional<SpeechVoice> PlatformTtsEngine::voiceFor(SpeechLang lang) const {
  const auto it = voices_.constFind(lang);
  if (it == voices_.constEnd())
    return std::nullopt;
  return *it;
}

QCoro::Task<> PlatformTtsEngine::pickVoices() {
  const auto listed = co_await client_->voices();
  if (!listed)
    co_return;
  const QString variant = zhLocale_.toLower();
  for (const SpeechVoice &v : *listed) {
    const QString locale = v.locale.toLower();
    SpeechLang lang;
    if (locale.startsWith(u"ko"))
      lang = SpeechLang::ko;
    else if (locale.startsWith(u"en"))
      lang = SpeechLang::en;
    else if (locale.startsWith(u"zh"))
      lang = SpeechLang::zh;
    else
      continue;
    // Korean and English keep the first voice; Chinese takes the last one of the chosen variant.
    if (!voices_.contains(lang) || (lang == SpeechLang::zh && locale.startsWith(variant)))
      voices_.insert(lang, v);
  }
}

QCoro::Task<VoiceAvailability> PlatformTtsEngine::init(QString zhLocale) {
  zhLocale_ = zhLocale;
  settling_ = true;
  co_await client_->awaitCompletion();
  try {
    co_await pickVoices();
  } catch (...) {
    // Without a voice list the language is set by locale instead.
  }
  co_return VoiceAvailability{.ko = voices_.contains(SpeechLang::ko),
                              .en = voices_.contains(SpeechLang::en),
                              .zh = voices_.contains(SpeechLang::zh)};
}

QCoro::Task<> PlatformTtsEngine::speak(QString text, SpeechLang lang, double rate, double pitch) {
  if (!voices_.contains(lang) && !voices_.isEmpty())
    lang = SpeechLang::ko;
  if (const auto voice = voiceFor(lang)) {
    client_->setVoice(*voice);
  } else {
    switch (lang) {
    case SpeechLang::zh:
      client_->setLanguage(zhLocale_);
      break;
    case SpeechLang::en:
      client_->setLanguage(QStringLiteral("en-US"));
      break;
    case SpeechLang::ko:
      client_->setLanguage(QStringLiteral("ko-KR"));
      break;
    }
  }
  client_->setRate(rate);
  client_->setPitch(pitch);
  const qint64 shortest = shortestSpeakingMs(text, rate);
  // The first utterance after the start or a stop may be ended early by a
  // player still settling or by what is left of the one cut (flite's does so
  // now and then): it is said once more before the early end counts as silence.
  const bool afterStop = std::exchange(settling_, false);
  for (int attempt = 0;; ++attempt) {
    const quint64 stopsBefore = stops_;
    const qint64 began = clock_();
    co_await client_->speak(text);
    // An utterance cut short by stop() may end at once.
    if (stops_ != stopsBefore || clock_() - began >= shortest)
      co_return;
    if (!afterStop || attempt > 0)
      throw SpeechEngineFailure(speechFailureText(QString::fromLatin1(kSpeechSilentEnd)));
  }
}

QCoro::Task<> PlatformTtsEngine::stop() {
  ++stops_;
  settling_ = true;
  co_await client_->stop();
}

std::unique_ptr<TtsEngine> makeSystemTtsEngine() {
  return std::make_unique<PlatformTtsEngine>(std::make_unique<QtSpeechClient>());
}

} // namespace parvel
