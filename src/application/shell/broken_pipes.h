#pragma once

namespace parvel {

// A peer or daemon that goes away never ends the process: a write to a pipe
// or socket whose reader is gone fails with EPIPE in the call that made it,
// in every thread and library (libspeechd writes to its daemon's socket with
// a plain write). Called first in main, before any thread exists; the signal's
// disposition is the whole process's. It is caught by a handler that does
// nothing rather than ignored, so the programs this process starts get the
// default back when they exec (an ignored signal would stay ignored in them).
void keepBrokenPipesFromEndingTheProcess();

} // namespace parvel
