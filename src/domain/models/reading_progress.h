#pragma once

#include "core/util/instant.h"

#include <QString>

#include <optional>

namespace parvel {

inline constexpr const char *kDeviceName = "Windows-PC";

// Where a book was left.
struct ReadingProgress {
  QString bookHash;
  qint64 charOffset = 0;
  std::optional<qint64> pageIndex;
  std::optional<double> scrollRatio;
  std::optional<QString> pageName;
  QString deviceName = QString::fromLatin1(kDeviceName);
  Instant updatedAt;

  bool atEnd() const { return scrollRatio && *scrollRatio == 1.0; }
};

} // namespace parvel
