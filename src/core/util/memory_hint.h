#pragma once

#include <cstddef>

namespace parvel {

// Asks the kernel to back a large, freshly allocated buffer with huge pages
// before it is written. A text of a hundred megabytes otherwise costs tens of
// thousands of page faults on first touch, which on virtual machines can cost
// more than the decoding itself. Harmless where unsupported.
void adviseLargeBuffer(void *data, std::size_t bytes);

} // namespace parvel
