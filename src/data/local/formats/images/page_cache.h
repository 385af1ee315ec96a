#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPromise>

#include <functional>
#include <memory>
#include <utility>

namespace parvel {

// The last few pages of a source in memory, least recently used first, and
// one shared load per page in flight. Owned through a shared pointer so that
// loads finishing after the source went away still have somewhere to land.
// GUI thread only.
class PageCache : public std::enable_shared_from_this<PageCache> {
public:
  using Loader = std::function<QCoro::Task<QByteArray>(int index)>;

  static std::shared_ptr<PageCache> create(int capacity, Loader loader);

  // The cached bytes at once, else the load in flight, else a new load.
  QCoro::Task<QByteArray> page(int index);

  bool inMemory(int index) const;
  bool inFlight(int index) const;
  QList<int> memoryPages() const; // least recently used first
  void clear();
  // When off, loads still reach their waiters but nothing more is kept.
  void setKeeping(bool keep) { keeping_ = keep; }

private:
  PageCache(int capacity, Loader loader) : capacity_(capacity), loader_(std::move(loader)) {}
  QFuture<QByteArray> start(int index);
  void remember(int index, const QByteArray &bytes);
  static QCoro::Task<void> settle(std::shared_ptr<PageCache> self, int index, QCoro::Task<QByteArray> load,
                                  std::shared_ptr<QPromise<QByteArray>> promise);

  int capacity_;
  Loader loader_;
  bool keeping_ = true;
  QList<std::pair<int, QByteArray>> memory_;
  QHash<int, QFuture<QByteArray>> inFlight_;
};

} // namespace parvel
