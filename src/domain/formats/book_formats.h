#pragma once
// The one table of book formats. Each kind of book has one row: the text it
// is stored and synchronised under, the files it is opened from, the loader
// that reads it, what its record carries and the screen that shows it. Every
// decision on a book's kind reads this table; the stored text is used only
// where records are stored or exchanged.

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace parvel {

enum class BookKind : quint8 { text, epub, pdf, pdfPage, imageArchive, imageSeq };

// How a kind's file is read.
enum class BookLoader : quint8 { text, epub, pdfText, imageArchive, imageFolder };

// The screen that shows a kind. epubWeb is an EPUB in its own page layout,
// reached through the book's stored mode or the reader's "원본" command.
enum class BookScreen : quint8 { textReader, imageViewer, epubWeb };

// The page layout the text reader offers to switch to ("원본").
enum class BookOriginal : quint8 { none, pdfPages, epubWeb };

// The mark a library row shows before a book of the kind (a cover is the
// book's own picture where it has one).
enum class BookListMark : quint8 { none, cover, pdf, pictures };

// What a folder must hold to open as a book of a kind.
enum class FolderProbe : quint8 { none, imageBelow };

struct BookFormat {
  BookKind kind;
  // The stored and exchanged text.
  QStringView stored;
  // The kind it behaves as (the older "pdfPage" is a PDF); its own otherwise.
  BookKind readsAs;
  // File endings, lower case, compared in any letter case.
  std::span<const QStringView> endings;
  FolderProbe folder;
  BookLoader loader;
  BookScreen screen;
  // Korean source of the open's one failure line ({err}); empty where the
  // screen reports its own failures.
  QStringView openFailure;
  // Korean source of the kind's name in a library row; empty where the row
  // names no kind.
  QStringView kindName;

  // Record rules.
  bool imageBook;          // pages: the character count counts pages
  bool asksBeforeOpening;  // binary confirmation and encoding choice
  bool storesChapters;     // the detected chapter list is stored
  bool carriesFromSibling; // a new record takes a vanished sibling's position
  bool findsByPath;        // a record kept under another identity is found by its path
  bool mapsFile;           // recorded under the library root it was found in
  bool pointsSeries;       // moves the series pointer of its folder
  BookOriginal original;   // the page layout the text reader offers
  BookListMark listMark;   // the library row's mark
  bool offersEncoding;     // the reader offers the encoding menu
};

std::span<const BookFormat> bookFormats();
const BookFormat &bookFormat(BookKind kind);

// The kind a file's name gives by its ending; text when no row claims it.
BookKind bookKindOfFileName(QStringView path);
// The kind a folder that is a book opens as (the row with a folder probe).
BookKind folderBookKind();
// Every kind that behaves as `kind` (for a PDF: "pdf" and "pdfPage").
QList<BookKind> kindsReadingAs(BookKind kind);

// The ending of a downloaded file of the kind: its first file ending, ".txt"
// for text; none for a kind that is a folder (it cannot be downloaded).
std::optional<QString> downloadEnding(BookKind kind);

// The store and sync boundary only: the stored text of a kind, and the kind
// of a stored text (a missing or unknown one reads as text).
QString storedKindText(BookKind kind);
BookKind bookKindFromStored(QStringView text);

} // namespace parvel
