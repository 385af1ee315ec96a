#pragma once
// What the explorer's file jobs hand to the screen that shows them: the size
// and count of a path, and the progress and stop of a copy or move.

#include "core/util/errors.h"
#include "core/util/instant.h"

#include <atomic>

namespace parvel::fileops {

struct PathInfo {
  qint64 bytes = 0;
  bool capped = false;
  qint64 dirs = 0;
  qint64 files = 0;
  bool isDir = false;
  Instant modified;
};

// How far a copy or move is, and how it is stopped; shared between the job
// and whoever shows it.
struct TransferControl {
  std::atomic<bool> cancelled{false};
  std::atomic<qint64> done{0};   // bytes of file content written
  std::atomic<qint64> total{-1}; // bytes to write, -1 until known
};
// What a cancelled copy or move ends with (nothing of it is left behind).
class TransferCancelled : public AppError {
public:
  using AppError::AppError;
};

} // namespace parvel::fileops
