/*
 * Starts account syncs from the application's life cycle and invalidates the library list after
 * each full one. start queues the first sync; from then on onStateChanged picks a full sync or a
 * push, with seenFirstActive_ keeping the first activation from syncing twice.
 */
#include "application/shell/sync_lifecycle_observer.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "data/sync/sync_service.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace parvel {

namespace {

// The shared pointer held in the coroutine keeps the service alive through the wait.
QCoro::Task<> syncThenRefresh(std::shared_ptr<SyncService> sync, ProviderContainer *container,
                              QPointer<QObject> observer, bool onlyWhileMounted) {
  co_await sync->syncAll();
  if (onlyWhileMounted && !observer)
    co_return;
  container->invalidate(libraryProvider);
}

} // namespace

SyncLifecycleObserver::SyncLifecycleObserver(ProviderContainer &container, QObject *parent)
    : QObject(parent), container_(container) {
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, &SyncLifecycleObserver::onStateChanged);
}

void SyncLifecycleObserver::start() {
  QTimer::singleShot(0, this, [this] {
    guarded([this] {
      spawn(
          syncThenRefresh(container_.read(syncServiceProvider), &container_, QPointer<QObject>(this), true));
    });
  });
}

void SyncLifecycleObserver::onStateChanged(Qt::ApplicationState state) {
  guarded([&] {
    switch (state) {
    case Qt::ApplicationActive:
      // At start, active is swallowed here; a later inactive pushes, and the next active runs a
      // full sync.
      if (!seenFirstActive_) {
        seenFirstActive_ = true;
        return;
      }
      spawn(
          syncThenRefresh(container_.read(syncServiceProvider), &container_, QPointer<QObject>(this), false));
      return;
    case Qt::ApplicationInactive:
    case Qt::ApplicationSuspended:
      // Set here too, so an activation after the background syncs even if none came before.
      seenFirstActive_ = true;
      spawn(container_.read(syncServiceProvider)->push());
      return;
    case Qt::ApplicationHidden:
      return;
    }
  });
}

} // namespace parvel
