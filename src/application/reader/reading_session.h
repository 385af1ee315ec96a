#pragma once

#include "core/util/instant.h"

#include <optional>

namespace parvel {

// A reading session long enough to store.
struct ReadingSessionRow {
  Instant startedAt;
  Instant endedAt;
  qint64 seconds = 0;
  qint64 chars = 0;
  bool operator==(const ReadingSessionRow &) const = default;
};

// Counts active seconds and characters read. A pause of 300 s or more splits
// the session; a session is kept from 30 active seconds or more than 200
// characters. Forward moves below 5000 characters count as reading.
class ReadingSessionTracker {
public:
  static constexpr qint64 kIdleSplitSeconds = 300;
  static constexpr qint64 kMinSeconds = 30;
  static constexpr qint64 kMinChars = 200; // more than this
  static constexpr qint64 kMaxReadDelta = 5000;

  void open(Instant now, qint64 offset);
  // Activity at the offset. Returns the session closed by an idle split when
  // it is long enough to store.
  std::optional<ReadingSessionRow> touch(Instant now, qint64 offset);
  // Closes the open session; returns it when it is long enough to store.
  std::optional<ReadingSessionRow> flush(std::optional<Instant> endedAt = std::nullopt);

  bool isOpen() const { return start_.has_value(); }
  qint64 seconds() const { return seconds_; }
  qint64 chars() const { return chars_; }

private:
  std::optional<Instant> start_;
  Instant lastActive_;
  qint64 seconds_ = 0;
  qint64 chars_ = 0;
  qint64 lastOffset_ = 0;
};

} // namespace parvel
