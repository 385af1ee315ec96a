/*
 * Remembers for each PDF whether it was last shown as text or as pages, and works out the progress
 * the library shows from that. Reads go through modeMap(), which turns a failed read into an empty
 * map, so the default applies. A write loads the whole map, changes one entry and saves it again,
 * which keeps the entries of other books if the map was readable.
 */
#include "application/library/book_modes.h"

#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"
#include "domain/formats/book_formats.h"
#include "domain/models/book.h"

#include <QJsonObject>

#include <algorithm>
#include <exception>

namespace parvel {

namespace {

// The map, or an empty one when it is missing or cannot be read (logged once
// per read, so a damaged value never stops an open).
QJsonObject modeMap(LocalStore &store, const QString &key) {
  try {
    return store.readSettings(key).value_or(QJsonObject());
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("settings %1 unreadable, defaults used: %2"), key, errorText(e));
    return {};
  }
}

QString modeOf(LocalStore &store, const QString &key, const QString &hash, const QString &other,
               const QString &fallback) {
  // Only the non-default text is recognised; a missing entry, a value that is no string and an
  // unknown text all give the fallback.
  return modeMap(store, key).value(hash).toString() == other ? other : fallback;
}

void setMode(LocalStore &store, const QString &key, const QString &hash, const QString &mode) {
  QJsonObject map = modeMap(store, key);
  map.insert(hash, mode);
  store.saveSettings(key, map);
}

} // namespace

QString pdfModeOf(LocalStore &store, const QString &hash) {
  return modeOf(store, kPdfModesKey, hash, kPdfModeText, kPdfModePage);
}

void setPdfMode(LocalStore &store, const QString &hash, const QString &mode) {
  setMode(store, kPdfModesKey, hash, mode);
}

double libraryProgressPct(LocalStore &store, const Book &book) {
  // Page 30 of 120 gives 25. A missing cache entry or a total below 1, which could not be divided
  // by, falls through to the store's own count.
  if (bookFormat(book.type).readsAs == BookKind::pdf && pdfModeOf(store, book.hash) == kPdfModePage)
    if (const std::optional<PageCacheEntry> pages = store.pageCache(book.hash); pages && pages->total >= 1)
      return std::clamp(double(pages->page) / double(pages->total) * 100.0, 0.0, 100.0);
  return store.bookProgressPct(book);
}

} // namespace parvel
