/*
 * Tests PageCache alone, with loaders that need no files. ManualLoader parks each load on a
 * promise until the test calls succeed or fail, which lets a test look at the cache or clear it
 * while a load is under way; countingLoader answers at once and records its calls. A test asks for
 * pages through page(), settles the loads, then compares the delivered bytes, the recorded calls
 * and the pages in memory.
 */
#include "core/util/errors.h"
#include "data/local/formats/images/page_cache.h"
#include "support/page_fixtures.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <gtest/gtest.h>

#include <map>

using namespace parvel;
using namespace parvel::test;

namespace {

// A loader whose loads finish when the test says so.
struct ManualLoader {
  // One entry per load started, in order, so a repeated index means a second load.
  QList<int> calls;
  // Unfinished loads by page, oldest first. The promise is shared because QPromise cannot be
  // copied, while both this list and the suspended load() hold it.
  std::map<int, QList<std::shared_ptr<QPromise<QByteArray>>>> pending;

  // The returned loader keeps a pointer to this object, so the ManualLoader must outlive the loads
  // made through it.
  PageCache::Loader loader() {
    return [this](int index) { return load(index); };
  }
  QCoro::Task<QByteArray> load(int index) {
    calls.append(index);
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    pending[index].append(promise);
    QFuture<QByteArray> f = promise->future();
    co_return co_await f;
  }
  void succeed(int index) {
    // Needs a load of this page to be pending, as takeFirst() may not be called on an empty list.
    auto p = pending[index].takeFirst();
    p->addResult(QByteArray("page ") + QByteArray::number(index));
    p->finish();
  }
  void fail(int index) {
    auto p = pending[index].takeFirst();
    // The exception is stored in the future and comes out of the co_await in load(), as from a
    // loader that throws.
    p->setException(std::make_exception_ptr(AppError(QStringLiteral("broken page"))));
    p->finish();
  }
};

// An instant loader that counts its loads.
PageCache::Loader countingLoader(QList<int> *calls) {
  return [calls](int index) -> QCoro::Task<QByteArray> {
    calls->append(index);
    co_return QByteArray::number(index);
  };
}

} // namespace

TEST(PageCache, ConcurrentRequestsShareOneLoad) {
  ManualLoader manual;
  auto cache = PageCache::create(5, manual.loader());
  auto first = cache->page(3);
  auto second = cache->page(3);
  EXPECT_EQ(manual.calls, QList<int>{3});
  EXPECT_TRUE(cache->inFlight(3));
  manual.succeed(3);
  EXPECT_EQ(waitTask(first), QByteArray("page 3"));
  EXPECT_EQ(waitTask(second), QByteArray("page 3"));
  EXPECT_FALSE(cache->inFlight(3));
  EXPECT_TRUE(cache->inMemory(3));
}

TEST(PageCache, FailureReachesEveryWaiterAndIsRetried) {
  ManualLoader manual;
  auto cache = PageCache::create(5, manual.loader());
  auto first = cache->page(2);
  auto second = cache->page(2);
  manual.fail(2);
  EXPECT_THROW(waitTask(first), AppError);
  EXPECT_THROW(waitTask(second), AppError);
  EXPECT_FALSE(cache->inFlight(2));
  EXPECT_FALSE(cache->inMemory(2));

  auto retry = cache->page(2);
  // The second 2 shows that the failure was not remembered: the new request called the loader
  // again.
  EXPECT_EQ(manual.calls, (QList<int>{2, 2}));
  manual.succeed(2);
  EXPECT_EQ(waitTask(retry), QByteArray("page 2"));
}

TEST(PageCache, KeepsTheMostRecentlyUsedPages) {
  QList<int> calls;
  auto cache = PageCache::create(5, countingLoader(&calls));
  for (int i = 0; i <= 5; ++i)
    waitTask(cache->page(i));
  EXPECT_EQ(cache->memoryPages(), (QList<int>{1, 2, 3, 4, 5}));

  // A hit costs no load and makes page 1 the most recent, so page 2 goes next.
  EXPECT_EQ(waitTask(cache->page(1)), QByteArray("1"));
  waitTask(cache->page(6));
  EXPECT_EQ(cache->memoryPages(), (QList<int>{3, 4, 5, 1, 6}));
  // Page 1 was requested twice but appears once, so its second read came from memory.
  EXPECT_EQ(calls, (QList<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(PageCache, LoadsFinishingAfterClearLandInTheEmptiedCache) {
  ManualLoader manual;
  auto cache = PageCache::create(5, manual.loader());
  auto first = cache->page(0);
  manual.succeed(0);
  waitTask(first);
  auto waiting = cache->page(1);
  // Clearing drops page 0 but does not cancel the load of page 1, which still reaches its waiter
  // and is then kept.
  cache->clear();
  EXPECT_TRUE(cache->memoryPages().isEmpty());
  manual.succeed(1);
  EXPECT_EQ(waitTask(waiting), QByteArray("page 1"));
  EXPECT_EQ(cache->memoryPages(), QList<int>{1});
}

TEST(PageCache, NotKeepingStillDeliversInFlightLoads) {
  ManualLoader manual;
  auto cache = PageCache::create(4, manual.loader());
  auto waiting = cache->page(0);
  // Switched off after the load began, so the result must be delivered without being stored.
  cache->setKeeping(false);
  cache->clear();
  manual.succeed(0);
  EXPECT_EQ(waitTask(waiting), QByteArray("page 0"));
  EXPECT_TRUE(cache->memoryPages().isEmpty());
}

TEST(PageCache, OutlivesItsOwnerWhileLoading) {
  ManualLoader manual;
  // Lives outside the block, so the request survives the test's own pointer to the cache.
  std::optional<QCoro::Task<QByteArray>> waiting;
  {
    auto cache = PageCache::create(4, manual.loader());
    waiting.emplace(cache->page(1));
  }
  manual.succeed(1);
  EXPECT_EQ(waitTask(*waiting), QByteArray("page 1"));
}
