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

#include <QByteArray>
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
  // Taken from the open made while the window was made.
  bool readEarly = false;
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

// The pictures a text shows (an EPUB's), read from its file as they are
// asked for. GUI thread only; reads still running when it is destroyed
// finish without effect.
class BookPictureSource {
public:
  virtual ~BookPictureSource() = default;
  // The encoded picture of an archive entry. Throws when it cannot be read.
  virtual QCoro::Task<QByteArray> bytes(QString entry) = 0;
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
  // A book handed in at start read as text on a worker while the window is
  // made; the first openText of the same path (and covers folder) takes it.
  void (*openEarly)(const QString &path, const std::optional<QString> &coversDir) = nullptr;
  // openText saves the book's cover into the covers folder it is given.
  bool savesCovers = false;
  // The pictures its text shows, by the entries its ReaderText names.
  std::unique_ptr<BookPictureSource> (*openPictures)(QString path) = nullptr;
};

} // namespace parvel
