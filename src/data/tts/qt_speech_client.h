#pragma once

#include "data/tts/speech_client.h"
#include "data/tts/speech_engine_thread.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVoice>

#include <chrono>
#include <memory>
#include <optional>

namespace parvel {

class AudioServerWatch;

// Qt's rate and pitch run from -1 to 1 with 0 as normal; ours are multiples of
// normal: rate 0.5..3.0 and pitch 0.5..2.0, each end mapped onto -1 and 1 with
// 1.0 onto 0, linearly on each side. Values outside are clamped.
double qtSpeechRate(double rate);
double qtSpeechPitch(double pitch);

// The platform client over QTextToSpeech. Utterances never overlap: speaking
// while one is under way cuts it short first, so each utterance's completion is
// its own and comes once. Waiters resume from the event loop. The engine runs
// on a thread of its own: an engine that stops answering holds no caller.
class QtSpeechClient : public QObject, public SpeechClient {
  Q_OBJECT
public:
  // Engine plug-ins tried in order at the first use; the first that starts is kept.
  static QStringList defaultEngines() { return {QStringLiteral("speechd"), QStringLiteral("flite")}; }

  explicit QtSpeechClient(const QStringList &engines = defaultEngines(), QObject *parent = nullptr);
  ~QtSpeechClient() override;

  // The plug-in in use; empty before the first use and when none could be created.
  QString engineName() const;
  // The engine's state as it last told it (a QTextToSpeech::State).
  int engineState() const { return state_; }

  QCoro::Task<> awaitCompletion() override;
  QCoro::Task<std::optional<QList<SpeechVoice>>> voices() override;
  void setLanguage(const QString &locale) override;
  void setVoice(const SpeechVoice &voice) override;
  void setRate(double rate) override;
  void setPitch(double pitch) override;
  QCoro::Task<> speak(QString text) override;
  QCoro::Task<> stop() override;

  // How long an utterance may take to begin, and a stop to be confirmed.
  void setTimeouts(std::chrono::milliseconds start, std::chrono::milliseconds stop);

  // The sound server's watch: its loss fails the utterance under way and
  // drops the engine, so the next start makes a fresh one.
  AudioServerWatch &audioWatch() { return *watch_; }

  struct Utterance;

private:
  void onState(int state, const QString &error);
  void onError(const QString &message);
  void onAudioLost();
  // hung: it stopped answering (it is then never destroyed).
  void dropEngine(bool hung = false);
  QCoro::Task<> cutCurrent();
  // Makes the engine at the first use; false when it did not answer in time.
  QCoro::Task<bool> ensureEngine();
  void applyWanted();
  void sendLocale(const QLocale &locale);
  void sendVoice(const QVoice &voice);
  std::chrono::milliseconds longestSpeaking(const QString &text) const;

  QStringList engines_;
  SpeechEngineThread *engine_ = nullptr;
  // Set while the engine is being made: later callers wait for the same start.
  std::shared_ptr<EngineReply<bool>> starting_;
  QString engineName_;
  int state_ = 0;
  QString engineError_;
  // What the engine has as far as it was told; an empty voice is not known.
  QLocale engineLocale_;
  QVoice engineVoice_;
  // What the reader asked for, given to an engine made later too.
  std::optional<QLocale> wantedLocale_;
  std::optional<QVoice> wantedVoice_;
  std::optional<double> qtRate_;
  std::optional<double> qtPitch_;
  AudioServerWatch *watch_;
  std::shared_ptr<Utterance> current_;
  // The voices of the last listing, to hand the platform its own voice objects back.
  QHash<QString, QVoice> voiceCache_;
  std::chrono::milliseconds startTimeout_{15000};
  std::chrono::milliseconds stopTimeout_{3000};
  std::chrono::milliseconds stallMargin_{10000};
  double rate_ = 1.0;
};

} // namespace parvel
