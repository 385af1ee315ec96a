#pragma once

#include <QList>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QVoice>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QThread;

namespace parvel {

class SpeechEngineSide;

// One answer awaited on the GUI thread: set there once, by the answer or by
// its bound passing (then empty), whichever comes first.
template <typename T> struct EngineReply {
  std::optional<T> value;
  bool done = false;
  std::vector<std::coroutine_handle<>> waiters;

  void finish(std::optional<T> v) {
    if (done)
      return;
    done = true;
    value = std::move(v);
    for (const auto h : std::exchange(waiters, {}))
      h.resume();
  }
  struct Awaiter {
    std::shared_ptr<EngineReply> r;
    bool await_ready() const noexcept { return r->done; }
    void await_suspend(std::coroutine_handle<> h) { r->waiters.push_back(h); }
    std::optional<T> await_resume() const { return r->value; }
  };
};

// The platform's text-to-speech engine on a thread of its own. The
// speech-dispatcher client library waits for every reply of its daemon
// without a bound, and a daemon that stopped answering must not hold the
// window with it: every call is posted, and what is awaited has a bound.
// Lives on the GUI thread; its signals arrive there.
class SpeechEngineThread : public QObject {
  Q_OBJECT
public:
  struct Started {
    QString engine;
    bool ok = false;
    QString error;
    // The engines tried before, each with why it did not start.
    QStringList refused;
    int state = 0; // QTextToSpeech::State
    QLocale locale;
    QVoice voice;
  };
  struct Listed {
    QList<QVoice> voices;
    QLocale locale;
  };

  explicit SpeechEngineThread(QObject *parent = nullptr);
  // Ends the thread without waiting for it; one that stopped answering is left as it is.
  ~SpeechEngineThread() override;

  // Makes the first of `engines` that starts; when none is there, Qt's own
  // choice, or an engine in error when `qtChoice` is false. Empty when the
  // engine did not answer within `bound`.
  QCoro::Task<std::optional<Started>> start(QStringList engines, bool qtChoice,
                                            std::chrono::milliseconds bound);
  // The voices of the locales `wanted` keeps, visited in the engine's order.
  QCoro::Task<std::optional<Listed>> voices(std::function<bool(const QLocale &)> wanted,
                                            std::chrono::milliseconds bound);

  void say(const QString &text);
  void stop();
  void setLocale(const QLocale &locale);
  void setVoice(const QVoice &voice);
  void setRate(double rate);
  void setPitch(double pitch);

  // Nothing more is asked of the engine, and neither it nor its thread is
  // ever destroyed: one that stopped answering may be inside the daemon's
  // client, and a flite that lost its sound server deadlocks when destroyed.
  void abandon();

signals:
  void stateChanged(int state, const QString &error);
  void errorOccurred(const QString &message);

private:
  template <typename F> void post(F &&fn);

  QThread *thread_;
  // Lives on thread_ and holds the engine; calls reach it as posted events.
  SpeechEngineSide *side_;
  bool left_ = false;
};

} // namespace parvel
