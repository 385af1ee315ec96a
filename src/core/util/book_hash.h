#pragma once

#include <QStringView>

namespace parvel {

// True for a book identity usable as a file or folder name: exactly 64
// lower-case hex digits (a SHA-256). Anything else is refused before a path is
// built from it.
constexpr bool isBookHash(QStringView s) {
  if (s.size() != 64)
    return false;
  for (QChar c : s) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
      return false;
  }
  return true;
}

} // namespace parvel
