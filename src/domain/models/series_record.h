#pragma once

#include "core/util/instant.h"

#include <QString>

#include <optional>

namespace parvel {

// A series in the fields that are synchronised with the service: what a pull
// brings to the store and what the store gives back for a push. Its local
// folder, last unit path and creation time are this machine's own and never
// cross the wire (the store's full row is SeriesInfo).
struct SeriesRecord {
  QString uuid;
  QString title;
  qint64 unitCount = 0;
  qint64 lastUnitIndex = 0;
  std::optional<QString> lastUnitName;
  std::optional<QString> lastUnitHash;
  bool deleted = false;
  Instant updatedAt;

  bool operator==(const SeriesRecord &) const = default;
};

} // namespace parvel
