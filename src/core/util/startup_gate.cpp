#include "core/util/startup_gate.h"

#include <QList>
#include <QMutex>
#include <QPointer>

namespace parvel {

namespace {

struct Waiting {
  QPointer<QObject> context;
  std::function<void()> fn;
};

struct Gate {
  QMutex mutex;
  bool held = false;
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
    waiting.swap(g.waiting);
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
  fn();
}

} // namespace parvel
