#pragma once

#include "data/tts/speech_client.h"
#include "data/tts/tts_engine.h"

#include <QMap>

#include <functional>
#include <memory>

namespace parvel {

// The engine over a platform client: one voice per speech language, picked at
// init and kept for the engine's life; each utterance sets voice (or language),
// rate and pitch, then speaks.
class PlatformTtsEngine : public TtsEngine {
public:
  // Milliseconds of a steady clock; tests move their own.
  using Clock = std::function<qint64()>;

  explicit PlatformTtsEngine(std::unique_ptr<SpeechClient> client, Clock clock = {});
  ~PlatformTtsEngine() override;

  QCoro::Task<VoiceAvailability> init(QString zhLocale) override;
  QCoro::Task<> speak(QString text, SpeechLang lang, double rate, double pitch) override;
  QCoro::Task<> stop() override;

  // The chosen voice of a language, if any.
  std::optional<SpeechVoice> voiceFor(SpeechLang lang) const;
  QString zhLocale() const { return zhLocale_; }
  SpeechClient &client() { return *client_; }

private:
  QCoro::Task<> pickVoices();

  std::unique_ptr<SpeechClient> client_;
  QMap<SpeechLang, SpeechVoice> voices_;
  QString zhLocale_ = QStringLiteral("zh-CN");
  Clock clock_;
  quint64 stops_ = 0;
  bool settling_ = false; // no utterance since init or the last stop
};

// The shortest time the text can take to be spoken at the rate, in
// milliseconds; 0 for a text too short to judge.
qint64 shortestSpeakingMs(const QString &text, double rate);

// The engine over the system's text-to-speech (speech-dispatcher, else flite).
std::unique_ptr<TtsEngine> makeSystemTtsEngine();

} // namespace parvel
