/*
 * Answers which screen a book opens on and how its pages are laid out, and records both when they
 * change. Each part is a settings map from book hash to text, read through partMap() and written
 * through setPart(). bookOpensAs() starts from the format's own screen and replaces it where the
 * format has another view and the stored text selects it. setBookOpensOn() goes the opposite way,
 * from a screen to the text that a later bookOpensAs() reads.
 */
#include "application/library/book_opens_as.h"

#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"
#include "domain/models/book.h"

#include <QJsonObject>

#include <algorithm>
#include <exception>

namespace parvel {

namespace {

const QString kEpubModesKey = QStringLiteral("epubModes");

// A part's map, or an empty one when it is missing or cannot be read (logged
// once per read, so a damaged value never stops an open).
QJsonObject partMap(LocalStore &store, const QString &key) {
  try {
    return store.readSettings(key).value_or(QJsonObject());
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("settings %1 unreadable, defaults used: %2"), key, errorText(e));
    return {};
  }
}

// The stored text when it is `other`, else the default.
QString partOf(LocalStore &store, const QString &key, const QString &hash, const QString &other,
               const QString &fallback) {
  return partMap(store, key).value(hash).toString() == other ? other : fallback;
}

// The key joined with the hash names the write by map and book. The lambda captures copies,
// because a kept write runs after this call's references may be gone.
void setPart(LocalStore &store, const QString &key, const QString &hash, const QString &text) {
  // Refused by the disk: kept, told, and merged into the map as it is then
  // with the next write.
  store.writeOrKeep(LocalStore::KeptWrite::settings, key + u':' + hash, [key, hash, text](LocalStore &s) {
    QJsonObject map = partMap(s, key);
    map.insert(hash, text);
    s.saveSettings(key, map);
  });
}

} // namespace

QString imageViewModeName(ImageViewMode mode) {
  return mode == ImageViewMode::webtoon ? QStringLiteral("webtoon") : QStringLiteral("paged");
}

QString epubModeOf(LocalStore &store, const QString &hash) {
  return partOf(store, kEpubModesKey, hash, QString::fromUtf16(kEpubModeWeb),
                QString::fromUtf16(kEpubModeText));
}

void setEpubMode(LocalStore &store, const QString &hash, const QString &mode) {
  setPart(store, kEpubModesKey, hash, mode);
}

QString pdfModeOf(LocalStore &store, const QString &hash) {
  return partOf(store, kPdfModesKey, hash, kPdfModeText, kPdfModePage);
}

void setPdfMode(LocalStore &store, const QString &hash, const QString &mode) {
  setPart(store, kPdfModesKey, hash, mode);
}

// Compares with the same name that setBookPagesShownAs() writes, so both sides change together;
// any other text means paged.
ImageViewMode storedImageMode(LocalStore &store, const QString &bookHash) {
  return partMap(store, QString::fromLatin1(kImageModeKey)).value(bookHash).toString() ==
                 imageViewModeName(ImageViewMode::webtoon)
             ? ImageViewMode::webtoon
             : ImageViewMode::paged;
}

BookOpensAs bookOpensAs(LocalStore &store, BookKind kind, const QString &hash) {
  const BookFormat &format = bookFormat(kind);
  BookOpensAs opens;
  opens.screen = format.screen;
  // The two formats have opposite defaults: without an entry an EPUB stays on the format's own
  // screen, while a PDF goes to the image viewer.
  if (format.original == BookOriginal::epubWeb && epubModeOf(store, hash) == QStringView(kEpubModeWeb))
    opens.screen = BookScreen::epubWeb;
  if (format.original == BookOriginal::pdfPages && pdfModeOf(store, hash) == kPdfModePage)
    opens.screen = BookScreen::imageViewer;
  // Filled in for every kind, whether or not the chosen screen lays out pages.
  opens.pages = storedImageMode(store, hash);
  return opens;
}

void setBookOpensOn(LocalStore &store, BookKind kind, const QString &hash, BookScreen screen) {
  const BookFormat &format = bookFormat(kind);
  // A screen that is neither of a format's two is stored as its default: for an EPUB anything but
  // epubWeb becomes "text", for a PDF anything but textReader becomes "page". Other formats write
  // nothing.
  if (format.original == BookOriginal::epubWeb)
    setEpubMode(store, hash,
                QString::fromUtf16(screen == BookScreen::epubWeb ? kEpubModeWeb : kEpubModeText));
  else if (format.original == BookOriginal::pdfPages)
    setPdfMode(store, hash, screen == BookScreen::textReader ? kPdfModeText : kPdfModePage);
}

void setBookPagesShownAs(LocalStore &store, const QString &hash, ImageViewMode mode) {
  setPart(store, QString::fromLatin1(kImageModeKey), hash, imageViewModeName(mode));
}

double libraryProgressPct(LocalStore &store, const Book &book) {
  // The page measure needs both the stored "page" mode and a cached total of at least 1. Page 45
  // of 180 gives 25, and a page beyond the total is held at 100.
  if (bookFormat(book.type).readsAs == BookKind::pdf && pdfModeOf(store, book.hash) == kPdfModePage)
    if (const std::optional<PageCacheEntry> pages = store.pageCache(book.hash); pages && pages->total >= 1)
      return std::clamp(double(pages->page) / double(pages->total) * 100.0, 0.0, 100.0);
  return store.bookProgressPct(book);
}

} // namespace parvel
