#pragma once
// Whether the desktop's sound server (PulseAudio, or PipeWire through its
// PulseAudio protocol) is still there. The speech engines play through it and
// never say when it vanished under them: speech-dispatcher then stays
// "speaking" for ever, and Qt's flite player crashes on its next sentence.
// libpulse is opened on the first watch, not linked.

#include <QCoroTask>
#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>

namespace parvel {

class AudioServerWatch : public QObject {
  Q_OBJECT
public:
  explicit AudioServerWatch(QObject *parent = nullptr);
  ~AudioServerWatch() override;

  // Connects to the session's sound server when not connected yet; never
  // starts one. Without a server (or without libpulse) nothing is watched.
  void arm();
  // Connected to a server now.
  bool connected() const { return state_.load() == State::connected; }
  // The server this watch was connected to has gone (until the next arm()).
  bool lost() const { return state_.load() == State::lost; }
  // Any watch of this process saw its server go; set on libpulse's thread,
  // so it holds even when the event loop never turned since.
  static bool lostInThisProcess();
  // Asks the server for its name and waits for the answer (at most `bound`):
  // true while it answers. An engine's early end and the server's loss reach
  // the program by different roads; this tells which came first.
  QCoro::Task<bool> stillThere(std::chrono::milliseconds bound);

signals:
  // From the event loop, once per connection that ends.
  void serverLost();
  // From the event loop: the server answered a round trip, or went.
  void answered();

private:
  enum class State { idle, connecting, connected, lost, failed };
  struct Pulse;
  void onState(State s);

  std::unique_ptr<Pulse> pulse_;
  std::atomic<State> state_{State::idle};
};

} // namespace parvel
