/*
 * Rounds a large buffer's start up and its end down to 2 MiB borders before madvise, so the hint
 * never covers memory outside the buffer; a refused hint is ignored.
 */
#include "core/util/huge_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace parvel {

void preferHugePages(void *data, qsizetype bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr quintptr kHuge = quintptr(2) << 20;
  if (!data || bytes < qsizetype(8 * kHuge))
    return;
  const quintptr start = (quintptr(data) + kHuge - 1) & ~(kHuge - 1);
  const quintptr end = (quintptr(data) + quintptr(bytes)) & ~(kHuge - 1);
  if (end > start)
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  Q_UNUSED(data);
  Q_UNUSED(bytes);
#endif
}

} // namespace parvel
