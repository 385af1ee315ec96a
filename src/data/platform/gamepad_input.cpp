#include "data/platform/gamepad_input.h"

#include "core/util/module_loader.h"
#include "core/util/startup_gate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <memory>
#include <utility>

namespace parvel {

namespace {

// The pace of the poll: every frame while a pad answers and the application
// is in front, else every two seconds, only to notice a pad come (the
// window coming back is noticed at once): an idle reader would otherwise
// wake the GUI thread 60 times a second.
constexpr int kLivePollMs = 16;
constexpr int kIdlePollMs = 2000;
// After a device node came or went, the time the device library may take to
// open the new pad (udev announces it after the node appears); the poll is
// fast meanwhile, so a press right after plugging in is not missed.
constexpr int kSettleMs = 3000;

// A backend made and opened on a worker, for the next switch-on to take.
struct Prepared {
  std::shared_ptr<GamepadBackend> backend;
  bool opened = false;
};

struct State {
  GamepadCore core;
  std::shared_ptr<GamepadBackend> backend;
  bool opened = false;
  std::function<bool()> foreground;
  QPointer<QTimer> timer;
  QDeadlineTimer settling;     // expired unless a device just came or went
  QFuture<Prepared> preparing; // valid from a preload until a switch-on or a new backend
  bool wanted = false;         // the last switch asked for input on
  bool waitingForWindow = false;
};

State &state() {
  static State s;
  return s;
}

bool applicationInFront() {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Watches the backend's device folder (inotify on Linux) for as long as the
// timer lives, and polls at once when an entry comes or goes. The folder may
// be made with the first device: until then its parent is watched.
void watchDevices(State &s) {
  const QString folder = s.backend->deviceFolder();
  if (folder.isEmpty())
    return;
  auto *watch = new QFileSystemWatcher(s.timer);
  const QString parent = QFileInfo(folder).absolutePath();
  const auto follow = [watch, folder, parent] {
    const QStringList watched = watch->directories();
    if (QFileInfo(folder).isDir()) {
      if (!watched.contains(folder))
        watch->addPath(folder);
      if (watched.contains(parent))
        watch->removePath(parent);
    } else if (!watched.contains(parent) && QFileInfo(parent).isDir()) {
      watch->addPath(parent);
    }
  };
  follow();
  QObject::connect(watch, &QFileSystemWatcher::directoryChanged, watch, [follow] {
    follow();
    state().settling.setRemainingTime(kSettleMs);
    GamepadInput::pollOnce();
  });
}

} // namespace

void GamepadInput::setActive(bool active) {
  State &s = state();
  s.wanted = active;
  if (active && !s.timer && !StartupGate::isOpen()) {
    // Before the first frame (a book handed in at start): the module, SDL
    // and its device scan come after that frame, on a worker, and the pad is
    // switched on once they are ready, not on the GUI thread meanwhile.
    if (!std::exchange(s.waitingForWindow, true))
      StartupGate::whenOpen(QCoreApplication::instance(), [] {
        state().waitingForWindow = false;
        preload().then(QCoreApplication::instance(), [] {
          if (state().wanted)
            setActive(true);
        });
      });
    return;
  }
  if (!active) {
    if (s.timer) {
      s.timer->stop();
      s.timer->deleteLater();
    }
    s.timer.clear();
    s.core.releaseHeld(onButton, onStick);
    return;
  }
  if (s.timer)
    return;
  if (!s.backend && s.preparing.isValid()) {
    // Made by the preload; a switch-on before its end waits for it.
    const Prepared prepared = s.preparing.takeResult();
    s.preparing = {};
    s.backend = prepared.backend;
    s.opened = prepared.opened;
  }
  if (!s.backend) {
    // Missing or broken: logged once by the loader, and the pad is simply absent.
    auto factory = reinterpret_cast<GamepadBackendFactory>(
        resolveModuleEntry(QString::fromLatin1(kGamepadModule), kGamepadBackendFactory));
    if (!factory)
      return;
    s.backend.reset(factory());
    if (!s.backend)
      return;
  }
  if (!s.opened)
    s.opened = s.backend->open();
  if (!s.opened)
    return; // a later call tries again
  s.timer = new QTimer(QCoreApplication::instance());
  s.timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(s.timer, &QTimer::timeout, s.timer, [] { pollOnce(); });
  // The window coming to the front is noticed at once, not at the next slow tick.
  if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, s.timer, [] { pollOnce(); });
  watchDevices(s);
  // Fast until the first poll has seen whether a pad is there.
  s.timer->start(kLivePollMs);
}

QFuture<void> GamepadInput::preload() {
  State &s = state();
  if (s.backend)
    return QtFuture::makeReadyFuture();
  if (!s.preparing.isValid() && !StartupGate::isOpen()) {
    // Its libraries' loading and SDL's start would take the CPUs the first
    // frame is being made on: they wait for it.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> waiting = done->future();
    StartupGate::whenOpen(QCoreApplication::instance(),
                          [done] { preload().then(QtFuture::Launch::Sync, [done] { done->finish(); }); });
    return waiting;
  }
  if (!s.preparing.isValid()) {
    // Ahead of the jobs already queued: the switch-on follows their end.
    // SDL's start (its controller database, the device scan) happens here
    // too, not on the GUI thread as the viewer opens.
    s.preparing = QtConcurrent::task([] {
                    Prepared p;
                    auto factory = reinterpret_cast<GamepadBackendFactory>(
                        resolveModuleEntry(QString::fromLatin1(kGamepadModule), kGamepadBackendFactory));
                    if (factory)
                      p.backend.reset(factory());
                    p.opened = p.backend && p.backend->open();
                    return p;
                  })
                      .onThreadPool(*QThreadPool::globalInstance())
                      .withPriority(1)
                      .spawn();
  }
  return QFuture<void>(s.preparing);
}

bool GamepadInput::isPolling() {
  return !state().timer.isNull();
}

std::optional<std::chrono::milliseconds> GamepadInput::pollInterval() {
  const State &s = state();
  if (!s.timer)
    return std::nullopt;
  return s.timer->intervalAsDuration();
}

void GamepadInput::pollOnce() {
  State &s = state();
  if (!s.backend || !s.opened)
    return;
  s.backend->update();
  const bool front = s.foreground ? s.foreground() : applicationInFront();
  s.core.tick(
      front, [&s](int slot) { return s.backend->read(slot); }, onButton, onStick);
  // A callback may have switched the input off.
  const int pace = front && (s.core.padSlot() >= 0 || !s.settling.hasExpired()) ? kLivePollMs : kIdlePollMs;
  if (s.timer && s.timer->interval() != pace)
    s.timer->setInterval(pace);
}

void GamepadInput::setBackend(std::unique_ptr<GamepadBackend> backend) {
  State &s = state();
  if (s.preparing.isValid()) {
    s.preparing.takeResult(); // one made meanwhile is dropped here
    s.preparing = {};
  }
  s.backend = std::move(backend);
  s.opened = false;
  s.core = GamepadCore();
}

void GamepadInput::setForegroundTest(std::function<bool()> test) {
  state().foreground = std::move(test);
}

} // namespace parvel
