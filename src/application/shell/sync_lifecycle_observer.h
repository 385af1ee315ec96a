#pragma once

#include <QObject>
#include <Qt>

namespace parvel {

class ProviderContainer;

// Keeps the library in step with the account over the application's life: one
// full sync right after start and one whenever the application becomes active
// again, each followed by a fresh library list; a push whenever it goes to the
// background. Lives above the root view, so a language change (which rebuilds
// the view) starts no second sync.
class SyncLifecycleObserver : public QObject {
  Q_OBJECT
public:
  // Follows the application's state changes from here on.
  explicit SyncLifecycleObserver(ProviderContainer &container, QObject *parent = nullptr);

  // Runs the initial full sync once the current work is done.
  void start();
  // One change of the application's state.
  void onStateChanged(Qt::ApplicationState state);

private:
  ProviderContainer &container_;
  // The activation that comes with showing the window at start belongs to the
  // initial sync.
  bool seenFirstActive_ = false;
};

} // namespace parvel
