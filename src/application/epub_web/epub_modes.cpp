/*
 * Reads and writes one book's reading mode in a settings map shared by all books, going through
 * the store on each call with nothing cached here.
 */
#include "application/epub_web/epub_modes.h"

#include "data/local/store/local_store.h"

#include <QJsonObject>

namespace parvel {

namespace {
const QString kKey = QStringLiteral("epubModes");
}

QString epubModeOf(LocalStore &store, const QString &hash) {
  std::optional<QJsonObject> modes;
  try {
    modes = store.readSettings(kKey);
  } catch (const std::exception &) {
    // An unreadable map counts as none: the book opens as text.
  }
  // A missing or non-string entry gives an empty string here, so it falls through to text just as
  // an unknown word does.
  if (modes && modes->value(hash).toString() == QStringView(kEpubModeWeb))
    return QString::fromUtf16(kEpubModeWeb);
  return QString::fromUtf16(kEpubModeText);
}

void setEpubMode(LocalStore &store, const QString &hash, const QString &mode) {
  QJsonObject modes;
  try {
    modes = store.readSettings(kKey).value_or(QJsonObject());
  } catch (const std::exception &) {
  }
  modes.insert(hash, mode);
  store.saveSettings(kKey, modes);
}

} // namespace parvel
