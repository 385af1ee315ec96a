#pragma once

#include "core/util/instant.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace parvel {

struct HighlightChanges {
  bool clearMemo = false;
  std::optional<int> color;
  std::optional<bool> deleted;
  std::optional<QString> memo;
};

struct Highlight {
  QString id; // UUID v4
  QString bookHash;
  qint64 startOff = 0;
  qint64 endOff = 0; // exclusive
  int color = 0;     // 0..3
  QString preview;
  std::optional<QString> memo;
  bool deleted = false;
  Instant createdAt;
  Instant updatedAt;

  using Changes = HighlightChanges;
  Highlight copyWith(Instant updated, const Changes &c = {}) const {
    Highlight h = *this;
    h.updatedAt = updated;
    if (c.color) h.color = *c.color;
    if (c.deleted) h.deleted = *c.deleted;
    if (c.clearMemo)
      h.memo.reset();
    else if (c.memo)
      h.memo = c.memo;
    return h;
  }

  // Reads the server's record; throws FormatError when a required member is
  // missing or of the wrong kind.
  static Highlight fromRemote(const QJsonObject &m);
};

} // namespace parvel
