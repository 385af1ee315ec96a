#pragma once

#include <cstddef>
#include <utility>

namespace parvel {

// Asks the kernel to back a large, freshly allocated buffer with huge pages
// before it is written. A text of a hundred megabytes otherwise costs tens of
// thousands of page faults on first touch, which on virtual machines can cost
// more than the decoding itself. Harmless where unsupported.
void adviseLargeBuffer(void *data, std::size_t bytes);

// Keeps buffers of up to 32 MiB (rendered pages, decoded images) in the
// allocator's heaps once freed, instead of handing each back to the system
// and taking fresh pages for the next one: on virtual machines the first
// touch of a fresh page costs more than what is painted into it. Called once
// at the start of the process, before any thread.
void tuneAllocator();

// Hands the free memory inside the allocator's heaps back to the system: what
// a thread freed below what it still holds stays in its heap, after the
// thread ended too, and nothing else would take it back. For after a large
// one-off job on several threads, such as opening a long text; costs the
// next allocations there fresh pages.
void releaseFreeHeapMemory();

// Grows the calling thread's heap by `bytes` at once. A thread's own heap
// otherwise grows page by page, one system call for each, as a worker making
// many small allocations needs more. The memory is only reserved: untouched,
// it costs no resident memory. Call it at the start of a thread.
void reserveThreadHeap(std::size_t bytes);

// The size of a huge page where the system has them; what a large buffer is
// aligned to.
inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Anonymous memory of its own, 2 MiB-aligned and backed by huge pages where
// the system has them, for working buffers that are filled again and again.
// Fresh 4 KiB pages from the heap cost a page fault each on first touch and,
// on virtual machines, far more on every later access than huge pages do.
// Small buffers come from the heap. Throws std::bad_alloc when the memory
// cannot be had.
class LargeBuffer {
public:
  LargeBuffer() = default;
  explicit LargeBuffer(std::size_t bytes);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer &&other) noexcept;
  LargeBuffer &operator=(LargeBuffer &&other) noexcept;
  LargeBuffer(const LargeBuffer &) = delete;
  LargeBuffer &operator=(const LargeBuffer &) = delete;

  char *data() const { return data_; }
  std::size_t size() const { return size_; }

private:
  char *data_ = nullptr;
  std::size_t size_ = 0;
  void *map_ = nullptr;      // what was mapped (data_ lies inside it), or allocated
  std::size_t mapBytes_ = 0; // 0: allocated from the heap
};

// Hands the whole huge pages of [from, to) back to the system. Pages at either
// end that the range only covers in part stay: handing back part of a huge
// page would split it into small ones, which every later access pays for.
// Returns the end of what was handed back (never before `from`).
char *releaseWholeHugePages(char *from, char *to);

// Hands the whole 4 KiB pages of [from, to) back to the system, for a buffer
// that is never read again before it is freed.
void releaseWholePages(char *from, char *to);

// Makes the pages of [from, to) present and writable without changing what
// they hold, so that whoever writes them next does not stop for page faults.
// Returns false where the system cannot do that (then there is no point in
// asking again).
bool populateForWriting(char *from, char *to);

} // namespace parvel
