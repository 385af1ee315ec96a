/*
 * Prints trace lines on stderr according to a mode taken from the environment. line prints in both
 * modes that are on, mark only in the phases mode, with times counted from the first mark.
 */
#include "core/util/startup_trace.h"

#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <utility>

namespace parvel::startup_trace {

namespace {

enum class Mode { off, events, phases };

Mode mode() {
  // Read once, so later changes of the variable have no effect. A variable that is set but empty
  // still turns the events mode on.
  static const Mode m = !qEnvironmentVariableIsSet("PARVEL_STARTUP_TRACE") ? Mode::off
                        : qEnvironmentVariable("PARVEL_STARTUP_TRACE") == QLatin1String("phases")
                            ? Mode::phases
                            : Mode::events;
  return m;
}

} // namespace

bool enabled() {
  return mode() != Mode::off;
}

void line(const char *what) {
  if (mode() == Mode::off)
    return;
  std::fprintf(stderr, "parvel-trace: %s\n", what);
  std::fflush(stderr);
}

void mark(const char *what) {
  if (mode() != Mode::phases)
    return;
  using Clock = std::chrono::steady_clock;
  // Fixed by the first mark that gets this far, which therefore reads close to 0 ms itself.
  static const Clock::time_point origin = Clock::now();
  static bool first = true;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - origin).count();
  // The first mark also gives the clock's own reading, so that a launcher can
  // tell how long the process took to reach main.
  if (std::exchange(first, false))
    std::fprintf(
        stderr, "parvel-trace: %7.2f ms %s (steady %lld ns)\n", ms, what,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(origin.time_since_epoch()).count()));
  else
    std::fprintf(stderr, "parvel-trace: %7.2f ms %s\n", ms, what);
  std::fflush(stderr);
}

} // namespace parvel::startup_trace
