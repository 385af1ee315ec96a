#pragma once
// The library folders' scans, one at a time per root for the whole
// application: a scan asked for while one of the same root and path runs
// joins it. The walk (scanFolderSync) runs in a worker; its progress
// (entries found so far) is published on the GUI thread every 100 ms, and
// the result is written on the store's own worker connection
// (LocalStore::applyScanInBackground, one transaction), which writes nothing
// for a root removed meanwhile; the GUI thread resumes when it is stored.

#include "application/providers/provider_container.h"
#include "core/async/shared_task.h"
#include "domain/models/library_records.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace parvel {

class LocalStore;

class LibraryScans : public QObject {
  Q_OBJECT
public:
  explicit LibraryScans(LocalStore &store, QObject *parent = nullptr);
  ~LibraryScans() override;

  // Scans the root and replaces its scan index; the number of entries. A
  // scan of the same root and path already running is joined, never run a
  // second time; one of an older path is waited for, then this one runs. A
  // root removed meanwhile gets nothing written.
  QCoro::Task<qint64> rescan(LibraryRoot root);

  bool isScanning(qint64 rootId) const;
  // Entries found so far by the root's running scan; 0 when none runs.
  qint64 found(qint64 rootId) const;
  // Walks started (joined requests do not count).
  int walksStarted() const { return walks_; }
  // Runs in the worker before each walk (tests hold a walk there).
  void setBeforeWalk(std::function<void()> hook) { beforeWalk_ = std::move(hook); }

signals:
  void progressed(qint64 rootId, qint64 found);
  void finished(qint64 rootId);

private:
  struct Running {
    QString path;
    SharedTask<qint64> task;
    std::shared_ptr<std::atomic<qint64>> found;
  };
  static QCoro::Task<qint64> drive(QPointer<LibraryScans> self, LocalStore *store, LibraryRoot root,
                                   std::shared_ptr<std::atomic<qint64>> found,
                                   std::function<void()> beforeWalk);
  void ended(qint64 rootId);
  void tick();

  LocalStore &store_;
  std::function<void()> beforeWalk_;
  QHash<qint64, Running> running_;
  QTimer ticker_;
  int walks_ = 0;
};

// One per application (per container).
extern const Provider<std::shared_ptr<LibraryScans>> libraryScansProvider;

} // namespace parvel
