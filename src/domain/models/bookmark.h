/*
 * A bookmark record and the set of changes that copyWith applies to a copy of it, leaving the
 * original as it was.
 */
#pragma once

#include "core/util/instant.h"

#include <QString>

#include <optional>

namespace parvel {

struct BookmarkChanges {
  std::optional<bool> deleted;
  std::optional<QString> memo;
};

struct Bookmark {
  QString id; // UUID v4
  QString bookHash;
  qint64 charOffset = 0;
  std::optional<qint64> pageIndex;
  QString preview;
  std::optional<QString> memo;
  bool deleted = false;
  Instant createdAt;
  Instant updatedAt;

  using Changes = BookmarkChanges;
  Bookmark copyWith(Instant updated, const Changes &c = {}) const {
    Bookmark b = *this;
    b.updatedAt = updated;
    if (c.deleted) b.deleted = *c.deleted;
    // An empty text replaces the memo, but a missing one keeps it, so a memo cannot return to
    // nullopt here.
    if (c.memo) b.memo = c.memo;
    return b;
  }
};

} // namespace parvel
