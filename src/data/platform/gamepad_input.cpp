#include "data/platform/gamepad_input.h"

#include "core/util/module_loader.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

namespace parvel {

namespace {

struct State {
  GamepadCore core;
  std::unique_ptr<GamepadBackend> backend;
  bool opened = false;
  std::function<bool()> foreground;
  QPointer<QTimer> timer;
};

State &state() {
  static State s;
  return s;
}

bool applicationInFront() {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace

void GamepadInput::setActive(bool active) {
  State &s = state();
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
  s.timer->start(16);
}

QFuture<void> GamepadInput::preload() {
  if (state().backend)
    return QtFuture::makeReadyFuture();
  // Ahead of the jobs already queued: the switch-on follows their end. The
  // loader answers once; a switch-on meanwhile waits for this load.
  return QtConcurrent::task(
             [] { resolveModuleEntry(QString::fromLatin1(kGamepadModule), kGamepadBackendFactory); })
      .onThreadPool(*QThreadPool::globalInstance())
      .withPriority(1)
      .spawn();
}

bool GamepadInput::isPolling() {
  return !state().timer.isNull();
}

void GamepadInput::pollOnce() {
  State &s = state();
  if (!s.backend || !s.opened)
    return;
  s.backend->update();
  const bool front = s.foreground ? s.foreground() : applicationInFront();
  s.core.tick(
      front, [&s](int slot) { return s.backend->read(slot); }, onButton, onStick);
}

void GamepadInput::setBackend(std::unique_ptr<GamepadBackend> backend) {
  State &s = state();
  s.backend = std::move(backend);
  s.opened = false;
  s.core = GamepadCore();
}

void GamepadInput::setForegroundTest(std::function<bool()> test) {
  state().foreground = std::move(test);
}

} // namespace parvel
