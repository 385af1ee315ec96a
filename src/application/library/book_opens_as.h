#pragma once
// How each book opens, as it was last shown: one record per book. Its parts
// are kept where they always were, each a settings map from book hash to
// text: the screen of an EPUB in "epubModes" ("text" or "web"), of a PDF in
// "pdfModes" ("text" or "page"), and how the page screen lays out any book's
// pages in "imgmode" ("paged" or "webtoon"). A missing entry, a missing map
// and a map that cannot be read (logged) all give the default: an EPUB as
// text, a PDF as pages, pages one by one. Writing replaces an unreadable map.

#include "domain/formats/book_formats.h"

#include <QString>

namespace parvel {

class LocalStore;
struct Book;

enum class ImageViewMode { paged, webtoon };

struct BookOpensAs {
  // The screen it opens on: the row's own, or the one last chosen where the
  // row offers another (an EPUB's web layout, a PDF's pages).
  BookScreen screen = BookScreen::textReader;
  // How the page screen lays out its pages.
  ImageViewMode pages = ImageViewMode::paged;
};

BookOpensAs bookOpensAs(LocalStore &store, BookKind kind, const QString &hash);
// Records the screen a book was shown on; a kind with one screen keeps none.
void setBookOpensOn(LocalStore &store, BookKind kind, const QString &hash, BookScreen screen);
void setBookPagesShownAs(LocalStore &store, const QString &hash, ImageViewMode mode);

// The stored texts of the parts, and of the web view's answer that asks for the text.
inline constexpr const char16_t *kEpubModeText = u"text";
inline constexpr const char16_t *kEpubModeWeb = u"web";
inline const QString kPdfModesKey = QStringLiteral("pdfModes");
inline const QString kPdfModeText = QStringLiteral("text");
inline const QString kPdfModePage = QStringLiteral("page");
inline constexpr const char *kImageModeKey = "imgmode";

// "paged" / "webtoon".
QString imageViewModeName(ImageViewMode mode);

// The parts one by one, as stored texts: an EPUB's "text" or "web", a PDF's
// "text" or "page", the page layout.
QString epubModeOf(LocalStore &store, const QString &hash);
void setEpubMode(LocalStore &store, const QString &hash, const QString &mode);
QString pdfModeOf(LocalStore &store, const QString &hash);
void setPdfMode(LocalStore &store, const QString &hash, const QString &mode);
ImageViewMode storedImageMode(LocalStore &store, const QString &bookHash);

// A book's progress in percent as the library shows it: a PDF last read as
// pages by the page it was left on and its page count (its text offset says
// nothing about the pages), every other book by the store's count.
double libraryProgressPct(LocalStore &store, const Book &book);

} // namespace parvel
