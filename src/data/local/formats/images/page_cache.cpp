/*
 * Keeps recently used pages in memory and lets simultaneous requests share one load. page()
 * answers from memory_, else joins the future in inFlight_ or has start() create it; settle()
 * awaits the loader, stores the bytes and completes the promise.
 */
#include "data/local/formats/images/page_cache.h"

#include <QCoro/QCoroFuture>

#include <exception>

namespace parvel {

std::shared_ptr<PageCache> PageCache::create(int capacity, Loader loader) {
  return std::shared_ptr<PageCache>(new PageCache(capacity, std::move(loader)));
}

QCoro::Task<QByteArray> PageCache::page(int index) {
  for (qsizetype k = 0; k < memory_.size(); ++k) {
    if (memory_[k].first == index) {
      // A hit moves to the back, as the front is evicted first: asking for 3 in [3, 4, 5] leaves
      // [4, 5, 3].
      auto hit = memory_.takeAt(k);
      memory_.append(hit);
      co_return hit.second;
    }
  }
  QFuture<QByteArray> pending = inFlight_.value(index);
  if (!inFlight_.contains(index))
    pending = start(index);
  // Nothing of this object is touched after the wait.
  co_return co_await pending;
}

QFuture<QByteArray> PageCache::start(int index) {
  auto promise = std::make_shared<QPromise<QByteArray>>();
  promise->start();
  QFuture<QByteArray> future = promise->future();
  // Registered before the loader runs: a load that finishes at once removes its entry inside
  // settle(), and inserting afterwards would leave it there for good.
  inFlight_.insert(index, future);
  try {
    // The shared pointer keeps the cache alive until the load ends. The catch covers a loader that
    // throws before returning a task.
    settle(shared_from_this(), index, loader_(index), promise);
  } catch (...) {
    inFlight_.remove(index);
    promise->setException(std::current_exception());
    promise->finish();
  }
  return future;
}

QCoro::Task<void> PageCache::settle(std::shared_ptr<PageCache> self, int index, QCoro::Task<QByteArray> load,
                                    std::shared_ptr<QPromise<QByteArray>> promise) {
  try {
    QByteArray bytes = co_await std::move(load);
    if (self->keeping_)
      self->remember(index, bytes);
    self->inFlight_.remove(index);
    promise->addResult(std::move(bytes));
  } catch (...) {
    // Removed before the waiters wake, so a retry starts a new load instead of joining the failed
    // one.
    self->inFlight_.remove(index);
    promise->setException(std::current_exception());
  }
  promise->finish();
}

void PageCache::remember(int index, const QByteArray &bytes) {
  memory_.removeIf([index](const auto &e) { return e.first == index; });
  memory_.append({index, bytes});
  while (memory_.size() > capacity_)
    memory_.removeFirst();
}

bool PageCache::inMemory(int index) const {
  return std::any_of(memory_.begin(), memory_.end(), [index](const auto &e) { return e.first == index; });
}

bool PageCache::inFlight(int index) const {
  return inFlight_.contains(index);
}

QList<int> PageCache::memoryPages() const {
  QList<int> out;
  for (const auto &e : memory_)
    out.append(e.first);
  return out;
}

void PageCache::clear() {
  memory_.clear();
}

} // namespace parvel
