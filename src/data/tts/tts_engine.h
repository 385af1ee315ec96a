#pragma once

#include "core/text/sentences.h"
#include "core/util/errors.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace parvel {

// Whether a voice was found for each speech language.
struct VoiceAvailability {
  bool ko = false;
  bool en = false;
  bool zh = false;

  bool operator==(const VoiceAvailability &) const = default;
};

// The engine cannot speak at all: it reported an error state, or it ended an
// utterance far sooner than its text can be spoken (no audio output). Reading
// on would only race through the book.
class SpeechEngineFailure : public AppError {
public:
  explicit SpeechEngineFailure(QString message, bool outputLost = false)
      : AppError(std::move(message)), outputLost_(outputLost) {}
  // The sound server went away under the engine.
  bool outputLost() const { return outputLost_; }

private:
  bool outputLost_;
};

// The speech engine as the speech controller sees it. Rate (0.5..3.0) and
// pitch (0.5..2.0) are multiples of the normal voice, 1.0 being normal.
class TtsEngine {
public:
  virtual ~TtsEngine() = default;

  // Starts the platform service and picks the voices; a service that cannot
  // start throws AppError.
  virtual QCoro::Task<VoiceAvailability> init(QString zhLocale) = 0;
  // Completes once, when this utterance has been spoken or cut off by stop();
  // throws SpeechEngineFailure when the engine cannot speak.
  virtual QCoro::Task<> speak(QString text, SpeechLang lang, double rate, double pitch) = 0;
  // Cuts the current utterance short; completes when it has ended.
  virtual QCoro::Task<> stop() = 0;
};

} // namespace parvel
