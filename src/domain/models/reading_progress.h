#pragma once

#include "core/util/instant.h"

#include <QString>

#include <optional>

namespace parvel {

// The name progress and reading sessions written here carry: the machine's
// host name, or "Linux" where it cannot be read.
QString thisDeviceName();
// The name the earlier Windows version wrote. Sessions stored without a device
// come from it and are sent, and matched when pulled back, under this name.
inline constexpr const char *kLegacyDeviceName = "Windows-PC";

// Where a book was left.
struct ReadingProgress {
  QString bookHash;
  qint64 charOffset = 0;
  std::optional<qint64> pageIndex;
  std::optional<double> scrollRatio;
  std::optional<QString> pageName;
  QString deviceName = thisDeviceName();
  Instant updatedAt;

  bool atEnd() const { return scrollRatio && *scrollRatio == 1.0; }
};

} // namespace parvel
