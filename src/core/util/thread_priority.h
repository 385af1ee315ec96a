#pragma once

namespace parvel {

// Puts the calling thread behind the GUI thread for good: a lower priority
// for this thread alone (and the threads it starts after this, which inherit
// it), for a thread of its own that works while a screen is being made.
// It cannot be raised again without privileges, so never for a pool's
// thread.
void runThisThreadBehindTheGui();

// The calling thread's nice value (0 as the process starts; higher is
// lower priority) and whether it runs under the batch policy.
int thisThreadsNiceValue();
bool thisThreadRunsAsBatch();

} // namespace parvel
