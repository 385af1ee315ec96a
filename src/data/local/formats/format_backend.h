#pragma once
// What one format of the table can do, as a table of functions: the book
// identity of a file, its text for the reader, its pages for the page screen
// and recognition, its own page layout. An operation the format does not
// have is null. The backends are reached through format_registry.h by the
// format table's rows; callers never name a loader.

#include "data/local/formats/images/image_page_source.h"
#include "data/local/formats/loader_types.h"
#include "domain/formats/book_formats.h"
#include "domain/models/book.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace parvel {

// A file opened as text, with the record it makes of itself.
struct OpenedReading {
  ReaderText text;
  // A new record: hash, title (and author), path, encoding, length and kind.
  Book record;
  // Nothing but pictures: the book opens in its own layout first.
  bool picturesOnly = false;
  // Where each page's text begins, by page index (-1: a page without text);
  // empty for formats without pages.
  QList<qint64> pageStarts;
};

struct PageOptions {
  // Pages rendered from a document are this wide in device pixels.
  int width = 0;
  // The book's identity when it is known already (spares hashing the file).
  std::optional<QString> hash;
};

// A book's pages opened, with the record they make of themselves.
struct OpenedPages {
  std::shared_ptr<ImagePageSource> pages;
  Book record;
  // The pages' own names (archive entries, files below the folder); empty
  // where pages are rendered and have none.
  QStringList names;
};

struct FormatBackend {
  BookLoader loader;
  // The library identity of a file or folder of the format, on the calling
  // thread. Throws when it cannot be computed.
  QString (*identity)(const QString &path) = nullptr;
  // The file as text for the reader, in a background job: with `encoding`
  // where the format is decoded by one (detected when none), saving a cover
  // into `coversDir` where it has one. Throws the loader's error
  // (EpubNoTextError, PdfScannedError where there is no text).
  QCoro::Task<OpenedReading> (*openText)(QString path, std::optional<QString> encoding,
                                         std::optional<QString> coversDir) = nullptr;
  // The pages, each loaded off the GUI thread. Throws the loader's error.
  QCoro::Task<OpenedPages> (*openPages)(QString path, PageOptions options) = nullptr;
  // The book unpacked for its own page layout below `cacheDir`.
  QCoro::Task<ExtractedEpub> (*openLayout)(QString path, QString cacheDir, QString hash) = nullptr;
};

} // namespace parvel
