#pragma once

#include <cstddef>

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

} // namespace parvel
