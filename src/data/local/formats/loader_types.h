#pragma once
// What the document loaders hand back. Plain values: they are built in a
// background job and copied to the GUI thread.

#include "core/text/text_open.h"
#include "core/util/errors.h"
#include "domain/models/book.h"
#include "domain/models/extracted_epub.h"
#include "domain/models/reader_text.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace parvel {

// The title a file offers by its name: the last path segment ("\" or "/"),
// cut before its last "." unless that dot is its first character or absent.
QString fileNameTitle(QStringView path);

// A plain-text file opened for the reader.
struct OpenResult {
  QString path; // as given
  OpenedText text;
  // Taken from the open made while the window was made.
  bool readEarly = false;

  QString suggestedTitle() const { return fileNameTitle(path); }
  Book toBook() const;
};

// An EPUB opened as one text.
struct EpubOpenResult {
  QString path;
  OpenedText text;
  std::optional<QString> title;
  std::optional<QString> author;
  QList<EpubImageAnchor> images; // text order
  QList<EpubStyleRange> styles;  // document order, then the order the runs end
  // Where each spine document's text starts in the text, by its lower-cased
  // archive path (documents with nothing to show left out; a page of
  // pictures only starts at the line that shows them).
  QHash<QString, qint64> documentStarts;
  // No text at all, only pictures: the book is known by its file's hash and
  // opens in its own layout first.
  bool picturesOnly = false;
  // Taken from the open made while the window was made.
  bool readEarly = false;

  // The package title, else the file name's.
  QString suggestedTitle() const;
  Book toBook() const;
};

// A PDF's extracted text. It has no record of its own: PDF books are kept
// under the file's hash.
struct PdfOpenResult {
  QString path;
  OpenedText text;
  // Where each page's text begins in the text, by page index; -1 for a page
  // without text. Empty when the pages could not be told apart.
  QList<qint64> pageStarts;
};

// The package or a spine document is encrypted.
class EpubDrmException : public AppError {
public:
  EpubDrmException();
};

// The EPUB holds no text that can be shown as text: its spine names no
// readable document, or none of them yields any text. The open routine then
// shows the book in the web view instead; the type (not the message, which is
// translated) is what tells this apart from the loader's other format errors.
class EpubNoTextError : public FormatError {
public:
  using FormatError::FormatError;
};

// A PDF without extractable text, most likely scanned.
class PdfScannedError : public AppError {
public:
  explicit PdfScannedError(int pages);
  int pages() const { return pages_; }

private:
  int pages_;
};

} // namespace parvel
