#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace parvel {

// The outcome of a full sync; a skipped sync counts as ok.
struct SyncResult {
  bool ok = true;
  std::optional<QString> message;

  static SyncResult success() { return {}; }
  static SyncResult skipped(QString reason) { return {true, std::move(reason)}; }
  static SyncResult error(QString text) { return {false, std::move(text)}; }
  bool operator==(const SyncResult &) const = default;
};

} // namespace parvel
