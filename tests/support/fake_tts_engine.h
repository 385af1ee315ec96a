#pragma once

#include "data/tts/tts_engine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace parvel::testing {

// A scripted speech engine. An utterance stays under way until the test
// finishes it or stop() cuts it; waiters resume from the event loop, as with
// the platform. Destroying the engine resumes nobody.
class FakeTtsEngine : public TtsEngine {
public:
  struct Call {
    QString text;
    SpeechLang lang;
    double rate;
    double pitch;
  };

  // Init answers this, or throws AppError with initError when it is set.
  VoiceAvailability voices{true, true, true};
  std::optional<QString> initError;
  // Every utterance fails at once.
  bool failSpeak = false;
  // Every utterance reports that the engine cannot speak (as the platform
  // engine does without audio output).
  std::optional<QString> engineFailure;
  // That failure is the sound server going away.
  bool outputLost = false;
  // Every utterance ends at once.
  bool finishAtOnce = false;
  // stop() completes from the event loop, as the platform's does.
  bool asyncStop = false;

  QStringList inits;  // the zh variant of every init
  QList<Call> spoken; // every speak call, in order
  int stops = 0;

  ~FakeTtsEngine() override;

  QCoro::Task<VoiceAvailability> init(QString zhLocale) override;
  QCoro::Task<> speak(QString text, SpeechLang lang, double rate, double pitch) override;
  QCoro::Task<> stop() override;

  // Ends the utterance under way, as the platform does at its end.
  void finishCurrent();
  bool speaking() const;
  QStringList spokenTexts() const;

  struct Pending;

private:
  std::shared_ptr<Pending> current_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace parvel::testing
