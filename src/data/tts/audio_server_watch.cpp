/*
 * Holds a libpulse connection open so that its end reveals the loss of the sound server. arm()
 * builds the connection and starts its thread; state changes there reach onState(), which updates
 * atomics and queues the signals to the watch's own thread. stillThere() sends a request over that
 * connection and waits for answered(), which a reply and a loss both emit, so either one wakes it.
 */
#include "data/tts/audio_server_watch.h"

#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/late_library.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <QCoroSignal>
#include <QPointer>

namespace parvel {

namespace {

constexpr const char *kLibPulse = "libpulse.so.0";
// Shared by all watches and never reset, so a later successful arm() does not clear it.
std::atomic<bool> lostOnce{false};

} // namespace

// One connection: its own libpulse thread, whose state callback reports to
// the watch. Torn down from the GUI thread only.
struct AudioServerWatch::Pulse {
  // These pointers are looked up while the struct is constructed, inside the try block of arm().
  // decltype takes each signature from the header without creating a link dependency.
  decltype(&pa_threaded_mainloop_new) mainloopNew = PARVEL_LATE_FUNCTION(kLibPulse, pa_threaded_mainloop_new);
  decltype(&pa_threaded_mainloop_free) mainloopFree =
      PARVEL_LATE_FUNCTION(kLibPulse, pa_threaded_mainloop_free);
  decltype(&pa_threaded_mainloop_start) mainloopStart =
      PARVEL_LATE_FUNCTION(kLibPulse, pa_threaded_mainloop_start);
  decltype(&pa_threaded_mainloop_stop) mainloopStop =
      PARVEL_LATE_FUNCTION(kLibPulse, pa_threaded_mainloop_stop);
  decltype(&pa_threaded_mainloop_lock) lock = PARVEL_LATE_FUNCTION(kLibPulse, pa_threaded_mainloop_lock);
  decltype(&pa_threaded_mainloop_unlock) unlock =
      PARVEL_LATE_FUNCTION(kLibPulse, pa_threaded_mainloop_unlock);
  decltype(&pa_threaded_mainloop_get_api) api = PARVEL_LATE_FUNCTION(kLibPulse, pa_threaded_mainloop_get_api);
  decltype(&pa_context_new) contextNew = PARVEL_LATE_FUNCTION(kLibPulse, pa_context_new);
  decltype(&pa_context_set_state_callback) setStateCallback =
      PARVEL_LATE_FUNCTION(kLibPulse, pa_context_set_state_callback);
  decltype(&pa_context_connect) contextConnect = PARVEL_LATE_FUNCTION(kLibPulse, pa_context_connect);
  decltype(&pa_context_get_state) contextState = PARVEL_LATE_FUNCTION(kLibPulse, pa_context_get_state);
  decltype(&pa_context_disconnect) contextDisconnect = PARVEL_LATE_FUNCTION(kLibPulse, pa_context_disconnect);
  decltype(&pa_context_unref) contextUnref = PARVEL_LATE_FUNCTION(kLibPulse, pa_context_unref);
  decltype(&pa_context_get_server_info) serverInfo =
      PARVEL_LATE_FUNCTION(kLibPulse, pa_context_get_server_info);
  decltype(&pa_operation_unref) operationUnref = PARVEL_LATE_FUNCTION(kLibPulse, pa_operation_unref);

  AudioServerWatch *watch = nullptr;
  pa_threaded_mainloop *loop = nullptr;
  pa_context *context = nullptr;
  // Separates a server that went away from one that was never reached.
  bool reachedReady = false;

  // The order matters. Stopping the loop joins its thread, so the context can then be used without
  // the lock. The callback is removed before disconnecting, or this deliberate end would be
  // reported as a loss. The loop goes last because the context uses its API. The null checks cover
  // a start() that gave up half-way.
  ~Pulse() {
    if (loop)
      mainloopStop(loop);
    if (context) {
      setStateCallback(context, nullptr, nullptr);
      contextDisconnect(context);
      contextUnref(context);
    }
    if (loop)
      mainloopFree(loop);
  }

  // On libpulse's thread.
  static void stateChanged(pa_context *c, void *userdata) {
    auto *self = static_cast<Pulse *>(userdata);
    switch (self->contextState(c)) {
    case PA_CONTEXT_READY:
      self->reachedReady = true;
      self->watch->onState(State::connected);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      // A refused connection fails before READY and gives failed; READY followed by FAILED gives
      // lost.
      self->watch->onState(self->reachedReady ? State::lost : State::failed);
      break;
    default:
      break;
    }
  }

  // On libpulse's thread: a round trip's answer.
  static void serverInfoReceived(pa_context *, const pa_server_info *, void *userdata) {
    // The server info is not read: the callback having run is enough, and stillThere() judges by
    // the state afterwards.
    auto *self = static_cast<Pulse *>(userdata);
    QMetaObject::invokeMethod(
        self->watch, [w = self->watch] { emit w->answered(); }, Qt::QueuedConnection);
  }

  // Sends one request; its answer, or the connection's end, reports through the watch.
  bool ask() {
    // The loop's thread uses the same context, so the state check and the request need its lock.
    // The state may have changed since the caller tested connected().
    lock(loop);
    pa_operation *op = nullptr;
    if (contextState(context) == PA_CONTEXT_READY)
      op = serverInfo(context, &Pulse::serverInfoReceived, this);
    // Drops only this reference; the request itself goes on.
    if (op)
      operationUnref(op);
    unlock(loop);
    return op != nullptr;
  }

  // No lock is needed here, as the loop's thread starts last. On failure, whatever was created is
  // left for the destructor.
  bool start() {
    loop = mainloopNew();
    if (!loop)
      return false;
    context = contextNew(api(loop), "Parvel read-aloud");
    if (!context)
      return false;
    setStateCallback(context, &Pulse::stateChanged, this);
    // Never spawns a server: a session without one has nothing to lose.
    if (contextConnect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return false;
    return mainloopStart(loop) >= 0;
  }
};

AudioServerWatch::AudioServerWatch(QObject *parent) : QObject(parent) {}

AudioServerWatch::~AudioServerWatch() = default;

void AudioServerWatch::arm() {
  const State s = state_.load();
  if (s == State::connected || s == State::connecting)
    return;
  // Joins the old connection's thread first, so a late report from it cannot overwrite the new
  // state.
  pulse_.reset();
  state_ = State::connecting;
  try {
    auto pulse = std::make_unique<Pulse>();
    pulse->watch = this;
    // Kept before it starts: its thread reports through this watch at once.
    Pulse *p = pulse.get();
    pulse_ = std::move(pulse);
    if (!p->start()) {
      pulse_.reset();
      state_ = State::failed;
    }
  } catch (const AppError &e) {
    appLogf(QStringLiteral("audio server watch: %1"), e.message());
    pulse_.reset();
    state_ = State::failed;
  }
}

bool AudioServerWatch::lostInThisProcess() {
  return lostOnce.load();
}

// The exchange returns the previous state, so FAILED followed by TERMINATED on one connection
// queues the signals once. lostOnce is set first: whoever sees lost() also sees
// lostInThisProcess().
void AudioServerWatch::onState(State s) {
  if (s == State::lost)
    lostOnce = true;
  const State before = state_.exchange(s);
  if (s == State::lost && before != State::lost)
    QMetaObject::invokeMethod(
        this,
        [this] {
          emit serverLost();
          emit answered();
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> AudioServerWatch::stillThere(std::chrono::milliseconds bound) {
  // When no request could be sent there is no answer to wait for. The result is then true unless
  // the server was lost, so a watch that never connected also gives true.
  if (!connected() || !pulse_ || !pulse_->ask())
    co_return !lost();
  // The watch may be destroyed during the wait, so it is checked before its state is read.
  QPointer<AudioServerWatch> self(this);
  // The reply is queued to the event loop, so it cannot be emitted before this wait is connected.
  // Running into the bound is not itself a loss: the state decides.
  co_await qCoro(this, &AudioServerWatch::answered, bound);
  co_return self && !self->lost();
}

} // namespace parvel
