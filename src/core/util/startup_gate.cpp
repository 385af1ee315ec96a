/*
 * Holds functions and threads back while one process-wide flag is set. All calls share a single
 * Gate under its mutex: whenOpen stores functions, waitOpen sleeps on the condition, and open
 * clears the flag, wakes the sleepers and queues the stored functions in the order they came.
 */
#include "core/util/startup_gate.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QWaitCondition>

namespace parvel {

namespace {

struct Waiting {
  QPointer<QObject> context;
  std::function<void()> fn;
};

struct Gate {
  QMutex mutex;
  QWaitCondition opened;
  bool held = false;
  int threadsWaiting = 0;
  QList<Waiting> waiting;
};

Gate &gate() {
  static Gate g;
  return g;
}

} // namespace

void StartupGate::hold() {
  Gate &g = gate();
  QMutexLocker lock(&g.mutex);
  g.held = true;
}

void StartupGate::open() {
  Gate &g = gate();
  QList<Waiting> waiting;
  {
    QMutexLocker lock(&g.mutex);
    g.held = false;
    // Taken out under the lock, so a second open finds none of them again.
    waiting.swap(g.waiting);
    g.opened.wakeAll();
  }
  for (Waiting &w : waiting)
    if (w.context)
      QMetaObject::invokeMethod(w.context, std::move(w.fn), Qt::QueuedConnection);
}

bool StartupGate::isOpen() {
  Gate &g = gate();
  QMutexLocker lock(&g.mutex);
  return !g.held;
}

void StartupGate::whenOpen(QObject *context, std::function<void()> fn) {
  Gate &g = gate();
  {
    QMutexLocker lock(&g.mutex);
    if (g.held) {
      g.waiting.append({QPointer<QObject>(context), std::move(fn)});
      return;
    }
  }
  // Called with the lock released: fn may use the gate itself, and the mutex is not recursive.
  fn();
}

bool StartupGate::waitOpen(int most_ms) {
  Gate &g = gate();
  QMutexLocker lock(&g.mutex);
  QDeadlineTimer until(most_ms);
  ++g.threadsWaiting;
  // A wait may end early, so the flag is tested again; the deadline is fixed once and repeated
  // waits do not extend it.
  while (g.held && !until.hasExpired())
    g.opened.wait(&g.mutex, until);
  --g.threadsWaiting;
  return !g.held;
}

int StartupGate::threadsWaiting() {
  Gate &g = gate();
  QMutexLocker lock(&g.mutex);
  return g.threadsWaiting;
}

} // namespace parvel
