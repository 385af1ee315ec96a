#pragma once

#include <chrono>

namespace parvel {

// The last step of the quit path, once the event loop has ended and the store
// is checkpointed: background jobs get `grace` to finish; one still running
// then (an open reading a huge or stalled file) is not waited for, its result
// has nobody left to take it, and the process ends at once with `code`.
// Answers `code` when every job finished in time.
int endProcessAfterJobs(int code, std::chrono::milliseconds grace);

} // namespace parvel
