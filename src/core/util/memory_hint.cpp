/*
 * Steers how memory is obtained and given back, through madvise and glibc's malloc settings.
 * tuneAllocator sets the limits that decide what stays in the heaps, and reserveThreadHeap depends
 * on them. LargeBuffer owns one block from mmap or the heap and remembers which, so that it is
 * freed the matching way. The functions taking a range round its addresses to page borders first.
 */
#include "core/util/memory_hint.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace parvel {

void adviseLargeBuffer(void *data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = kHugePageBytes;
  if (!data || bytes < 4 * kHuge)
    return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin)
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void tuneAllocator() {
#if defined(__GLIBC__)
  // Setting a threshold by hand also stops glibc from adjusting it while the program runs.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Heaps keep at most 16 MiB free at their top, so idle memory stays bounded.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

void releaseFreeHeapMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The size must stay below both thresholds of tuneAllocator: a larger block may be mapped on its
// own or trimmed, and freeing it then leaves nothing reserved.
void reserveThreadHeap(std::size_t bytes) {
#if defined(__GLIBC__)
  // Freed, the block joins the top of the heap, which is trimmed only past
  // the threshold tuneAllocator sets.
  void *block = std::malloc(bytes);
  if (block) {
    static_cast<volatile char *>(block)[0] = 0; // kept: a malloc freed unused may be left out
    std::free(block);
  }
#else
  (void)bytes;
#endif
}

LargeBuffer::LargeBuffer(std::size_t bytes) {
  if (bytes == 0)
    return;
#if defined(__linux__)
  if (bytes < kHugePageBytes / 2) {
    // Too small to fill a huge page: the heap serves it.
    map_ = std::malloc(bytes);
    if (!map_)
      throw std::bad_alloc();
    data_ = static_cast<char *>(map_);
    size_ = bytes;
    return;
  }
  // Room to align the start to a huge page.
  const std::size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  // mmap aligns only to small pages, so moving the start up can skip almost 2 MiB. The extra huge
  // page covers that: 3 MiB is rounded to 4 and maps 6.
  mapBytes_ = rounded + kHugePageBytes;
  void *m = mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED)
    throw std::bad_alloc();
  map_ = m;
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(m) + kHugePageBytes - 1) & ~std::uintptr_t(kHugePageBytes - 1);
  data_ = reinterpret_cast<char *>(start);
#if defined(MADV_HUGEPAGE)
  madvise(data_, rounded, MADV_HUGEPAGE);
#endif
#else
  map_ = std::malloc(bytes);
  if (!map_)
    throw std::bad_alloc();
  data_ = static_cast<char *>(map_);
#endif
  size_ = bytes;
}

LargeBuffer::~LargeBuffer() {
#if defined(__linux__)
  // munmap needs the address and length mmap was given, hence map_ and not the aligned data_.
  if (map_ && mapBytes_ > 0)
    munmap(map_, mapBytes_);
  else
    std::free(map_);
#else
  std::free(map_);
#endif
}

LargeBuffer::LargeBuffer(LargeBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      map_(std::exchange(other.map_, nullptr)), mapBytes_(std::exchange(other.mapBytes_, 0)) {}

LargeBuffer &LargeBuffer::operator=(LargeBuffer &&other) noexcept {
  if (this != &other) {
    // Takes over the old memory and frees it at the end of this block. Without the self-check
    // above, a self-move would lose the buffer.
    LargeBuffer gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    map_ = std::exchange(other.map_, nullptr);
    mapBytes_ = std::exchange(other.mapBytes_, 0);
  }
  return *this;
}

// With from at 1 MiB and to at 5 MiB, the range 2 to 4 MiB is handed back and 4 MiB is returned.
// What those pages held is lost; read again, they are zero.
char *releaseWholeHugePages(char *from, char *to) {
  const std::uintptr_t lo =
      (reinterpret_cast<std::uintptr_t>(from) + kHugePageBytes - 1) & ~std::uintptr_t(kHugePageBytes - 1);
  const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(to) & ~std::uintptr_t(kHugePageBytes - 1);
  if (hi <= lo)
    return from;
#if defined(__linux__)
  madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
#endif
  return reinterpret_cast<char *>(hi);
}

void releaseWholePages(char *from, char *to) {
#if defined(__linux__)
  const std::uintptr_t page = 4096;
  const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  if (hi > lo)
    madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
#else
  (void)from;
  (void)to;
#endif
}

bool populateForWriting(char *from, char *to) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const std::uintptr_t page = 4096;
  // Rounding down may take in bytes before from, which is harmless here because populating keeps
  // contents. A partly covered last page is left out.
  const std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
  const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  if (hi <= lo)
    return true;
  return madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_POPULATE_WRITE) == 0;
#else
  (void)from;
  (void)to;
  return false;
#endif
}

} // namespace parvel
