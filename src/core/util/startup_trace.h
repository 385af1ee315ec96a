#pragma once
// With PARVEL_STARTUP_TRACE set, a start prints lines on stderr for
// bench/startup: the events it waits for ("window exposed", "file handed
// over") and, with the value "phases", each phase's time since main began.

namespace parvel::startup_trace {

bool enabled();
// "parvel-trace: <what>".
void line(const char *what);
// "parvel-trace: <ms since the first mark> ms <what>", only with "phases".
void mark(const char *what);

} // namespace parvel::startup_trace
