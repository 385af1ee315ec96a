#pragma once
// The way each PDF was last shown, kept in the settings map "pdfModes" from
// book hash to "text" or "page". A missing entry, a missing map and a map
// that cannot be read all give "page"; writing replaces an unreadable map.

#include <QString>

namespace parvel {

class LocalStore;
struct Book;

inline const QString kPdfModesKey = QStringLiteral("pdfModes");
inline const QString kPdfModeText = QStringLiteral("text");
inline const QString kPdfModePage = QStringLiteral("page");

// "text" or "page" (the default).
QString pdfModeOf(LocalStore &store, const QString &hash);
void setPdfMode(LocalStore &store, const QString &hash, const QString &mode);

// A book's progress in percent as the library shows it: a PDF last read as
// pages by the page it was left on and its page count (its text offset says
// nothing about the pages), every other book by the store's count.
double libraryProgressPct(LocalStore &store, const Book &book);

} // namespace parvel
