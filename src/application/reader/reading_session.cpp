/*
 * Measures reading from the gaps between touches: open starts a session, touch adds the time and
 * characters since the previous one, and flush ends the session and decides whether it is kept.
 */
#include "application/reader/reading_session.h"

namespace parvel {

void ReadingSessionTracker::open(Instant now, qint64 offset) {
  start_ = now;
  lastActive_ = now;
  seconds_ = 0;
  chars_ = 0;
  lastOffset_ = offset;
}

std::optional<ReadingSessionRow> ReadingSessionTracker::touch(Instant now, qint64 offset) {
  std::optional<ReadingSessionRow> split;
  const qint64 idle = (now.micros() - lastActive_.micros()) / 1'000'000;
  if (idle >= kIdleSplitSeconds) {
    // Ends the row at the last activity, so the pause is left out: 100 active seconds, then a 400
    // s pause, store 100.
    split = flush(lastActive_);
    start_ = now;
    seconds_ = 0;
    chars_ = 0;
  } else if (idle > 0) {
    seconds_ += idle;
  }
  lastActive_ = now;
  const qint64 delta = offset - lastOffset_;
  if (delta > 0 && delta < kMaxReadDelta)
    chars_ += delta;
  // Follows jumps and backward moves too, so the next delta starts here.
  lastOffset_ = offset;
  return split;
}

std::optional<ReadingSessionRow> ReadingSessionTracker::flush(std::optional<Instant> endedAt) {
  if (!start_)
    return std::nullopt;
  std::optional<ReadingSessionRow> row;
  if (seconds_ >= kMinSeconds || chars_ > kMinChars)
    row = ReadingSessionRow{*start_, endedAt.value_or(lastActive_), seconds_, chars_};
  start_.reset();
  return row;
}

} // namespace parvel
