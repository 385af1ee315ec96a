#pragma once
// What the document loaders hand back. Plain values: they are built in a
// background job and copied to the GUI thread.

#include "core/text/text_open.h"
#include "core/util/errors.h"
#include "domain/models/book.h"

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

  QString suggestedTitle() const { return fileNameTitle(path); }
  Book toBook() const;
};

// Where an EPUB image stands in the joined text.
struct EpubImageAnchor {
  qint64 offset = 0; // start of the empty line that shows the image
  QString entry;     // the archive entry's own name (its own letter case), or a data: URL
  bool operator==(const EpubImageAnchor &) const = default;
};

// A bold, italic or heading run of an EPUB's joined text.
struct EpubStyleRange {
  qint64 start = 0;
  qint64 end = 0; // exclusive
  QString style;  // "b", "i", "h1" … "h6"
  bool operator==(const EpubStyleRange &) const = default;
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

// One entry of the web view's table of contents.
struct EpubTocEntry {
  QString label;
  std::optional<QString> fragment; // after the first "#", as written
  int spine = -1;                  // index into spineFiles, -1 outside the spine
  bool operator==(const EpubTocEntry &) const = default;
};

// An EPUB unpacked for the web view.
struct ExtractedEpub {
  QStringList spineFiles; // absolute paths, spine order
  QList<EpubTocEntry> toc;
  QString folder;           // the book's folder; nothing outside it is shown
  QStringList files;        // every unpacked file, relative to the folder, as named in the archive
  bool rightToLeft = false; // the spine's pages progress right to left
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
