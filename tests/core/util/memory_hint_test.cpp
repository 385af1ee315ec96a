#include "core/util/memory_hint.h"

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

using namespace parvel;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif

// This process's anonymous resident memory, in KiB.
long rssAnonKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("RssAnon:"))
      return line.mid(8).trimmed().split(' ').value(0).toLong();
  return -1;
}

} // namespace

// Only the whole 4 KiB pages inside the range go back (and read as zeros);
// what shares a page with the bytes around it is kept.
TEST(MemoryHint, ReleasingWholePagesKeepsThePartialPagesAtTheEnds) {
  constexpr std::size_t kPage = 4096;
  LargeBuffer buffer(std::size_t(512) * kPage); // a mapping of its own, page-aligned
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kPage, 0u);
  const struct {
    const char *name;
    std::size_t from, to;         // the range asked for
    std::size_t zeroFrom, zeroTo; // what reads as zeros afterwards
  } cases[] = {
      {"both ends inside pages", 100, 10 * kPage + 7, kPage, 10 * kPage},
      {"on page boundaries", 2 * kPage, 5 * kPage, 2 * kPage, 5 * kPage},
      {"within one page", kPage + 1, 2 * kPage - 1, 0, 0},
      {"empty", 3 * kPage, 3 * kPage, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(buffer.data(), 0xAB, buffer.size());
    releaseWholePages(buffer.data() + c.from, buffer.data() + c.to);
    std::size_t firstZero = buffer.size(), lastZero = 0, wrong = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      const bool zero = buffer.data()[i] == 0;
      if (zero) {
        firstZero = std::min(firstZero, i);
        lastZero = i + 1;
      } else if (buffer.data()[i] != char(0xAB)) {
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
    if (c.zeroTo > c.zeroFrom) {
      EXPECT_EQ(firstZero, c.zeroFrom);
      EXPECT_EQ(lastZero, c.zeroTo);
    } else {
      EXPECT_EQ(lastZero, 0u) << "nothing goes back";
    }
  }
}

// With the heaps tuned as the application's start tunes them, what a thread
// frees below what it still holds (the titles a decoding thread found, say)
// stays in its heap after the thread ended, until it is handed back.
TEST(MemoryHint, FreedMemoryOfEndedThreadsGoesBackWhenReleased) {
  if (kSanitizerAllocator)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heaps, not the C library's";
  tuneAllocator();
  constexpr int kBlocks = 24;
  constexpr std::size_t kBlockBytes = std::size_t(512) << 10; // served from the thread's heap
  const long before = rssAnonKb();
  ASSERT_GT(before, 0);
  std::vector<void *> kept; // small allocations made after each block, still held
  std::thread worker([&kept] {
    std::vector<char *> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      auto *b = static_cast<char *>(std::malloc(kBlockBytes));
      if (!b)
        return;
      std::memset(b, 1, kBlockBytes);
      blocks.push_back(b);
      kept.push_back(std::malloc(64));
    }
    for (char *b : blocks)
      std::free(b);
  });
  worker.join();
  const long held = rssAnonKb() - before;
  const long all = long(kBlocks * kBlockBytes / 1024);
  // The heap keeps it: this is what there is to hand back.
  ASSERT_GT(held, all / 2) << "the heap gave it back by itself";
  releaseFreeHeapMemory();
  const long after = rssAnonKb() - before;
  EXPECT_LT(after, all / 8) << "held " << held << " KiB, then " << after << " KiB";
  for (void *p : kept)
    std::free(p);
}
