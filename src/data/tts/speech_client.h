#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace parvel {

// A voice as the platform lists it; handed back as it is to select it.
struct SpeechVoice {
  QString name;
  QString locale; // "ko-KR", "zh-TW", ...

  bool operator==(const SpeechVoice &) const = default;
};

// The operations of the platform's text-to-speech service that the engine uses.
class SpeechClient {
public:
  virtual ~SpeechClient() = default;

  // Makes speaking complete only at the end of an utterance; throws AppError
  // when the service cannot start (or does not answer in time).
  virtual QCoro::Task<> awaitCompletion() = 0;
  // The voices of the locales of Korean, English and Chinese (at least), per
  // locale in the platform's order; none when the platform gives no list.
  // May throw.
  virtual QCoro::Task<std::optional<QList<SpeechVoice>>> voices() = 0;
  virtual void setLanguage(const QString &locale) = 0;
  virtual void setVoice(const SpeechVoice &voice) = 0;
  // Multiples of the normal rate and pitch (1.0 = normal).
  virtual void setRate(double rate) = 0;
  virtual void setPitch(double pitch) = 0;
  // Completes once, when this utterance has ended or was stopped.
  virtual QCoro::Task<> speak(QString text) = 0;
  virtual QCoro::Task<> stop() = 0;
};

} // namespace parvel
