#include "application/library/library_scans.h"

#include "application/providers/app_providers.h"
#include "core/async/await_job.h"
#include "core/util/errors.h"
#include "data/local/files/library_scanner.h"
#include "data/local/store/local_store.h"

#include <QCoroFuture>
#include <QtConcurrent>

using namespace std::chrono_literals;

namespace parvel {

LibraryScans::LibraryScans(LocalStore &store, QObject *parent) : QObject(parent), store_(store) {
  ticker_.setInterval(100ms);
  connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
}

LibraryScans::~LibraryScans() = default;

QCoro::Task<qint64> LibraryScans::drive(QPointer<LibraryScans> self, LocalStore *store, LibraryRoot root,
                                        std::shared_ptr<std::atomic<qint64>> found,
                                        std::function<void()> beforeWalk) {
  const qint64 id = root.id;
  std::exception_ptr failure;
  qint64 count = 0;
  try {
    // The job owns copies of everything it touches.
    auto job = [path = root.path, found, beforeWalk] {
      if (beforeWalk)
        beforeWalk();
      return scanFolderSync(path, found.get());
    };
    QList<ScanEntry> entries = co_await QtConcurrent::run(job);
    count = entries.size();
    // The store is made before the scans and goes after them: while they are
    // here, so is it. Gone meanwhile, the walk's result has nowhere to go.
    if (!self)
      throw AppError(QStringLiteral("scan cancelled"));
    // Written on the store's own worker, so the window stays free meanwhile.
    co_await awaitJob(store->applyScanInBackground(id, std::move(entries)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (self)
    self->ended(id);
  if (failure)
    std::rethrow_exception(failure);
  co_return count;
}

void LibraryScans::ended(qint64 rootId) {
  running_.remove(rootId);
  if (running_.isEmpty())
    ticker_.stop();
  emit finished(rootId);
}

QCoro::Task<qint64> LibraryScans::rescan(LibraryRoot root) {
  QPointer<LibraryScans> self(this);
  for (;;) {
    auto it = running_.find(root.id);
    if (it == running_.end())
      break;
    const SharedTask<qint64> task = it->task;
    if (it->path == root.path)
      co_return co_await task.wait();
    // A scan of the root's former path: it ends first (its outcome is not ours).
    try {
      co_await task.wait();
    } catch (const std::exception &) {
    }
    if (!self)
      throw AppError(QStringLiteral("scan cancelled"));
  }
  auto found = std::make_shared<std::atomic<qint64>>(0);
  ++walks_;
  const qint64 id = root.id;
  const QString path = root.path;
  SharedTask<qint64> task =
      SharedTask<qint64>::start(drive(self, &store_, std::move(root), found, beforeWalk_));
  if (!task.isFinished()) {
    running_.insert(id, Running{path, task, found});
    if (!ticker_.isActive())
      ticker_.start();
  }
  co_return co_await task.wait();
}

bool LibraryScans::isScanning(qint64 rootId) const {
  return running_.contains(rootId);
}

qint64 LibraryScans::found(qint64 rootId) const {
  auto it = running_.constFind(rootId);
  return it == running_.constEnd() ? 0 : it->found->load(std::memory_order_relaxed);
}

void LibraryScans::tick() {
  for (auto it = running_.cbegin(); it != running_.cend(); ++it)
    emit progressed(it.key(), it->found->load(std::memory_order_relaxed));
}

const Provider<std::shared_ptr<LibraryScans>> libraryScansProvider{
    [](ProviderRef ref) { return std::make_shared<LibraryScans>(*ref.read(localStoreProvider)); }};

} // namespace parvel
