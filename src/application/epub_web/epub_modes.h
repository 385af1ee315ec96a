#pragma once
// The way each EPUB was last read: as text in the reader or in its own page
// layout in the web view. Kept in the settings map "epubModes" by book hash.

#include <QString>

namespace parvel {

class LocalStore;

inline constexpr const char16_t *kEpubModeText = u"text";
inline constexpr const char16_t *kEpubModeWeb = u"web";

// "text" or "web"; a book without an entry, or no map at all, reads as "text".
QString epubModeOf(LocalStore &store, const QString &hash);
// Reads the whole map, sets the one book and writes the map back.
void setEpubMode(LocalStore &store, const QString &hash, const QString &mode);

} // namespace parvel
