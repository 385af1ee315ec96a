#pragma once
// The one table of book formats. Each kind of book has one row: the text it
// is stored and synchronised under, the files it is opened from, the loader
// that reads it, what its record carries and the screen that shows it. Every
// decision on a book's kind reads this table, and so do the library scan, the
// explorer and the desktop association, which know a file only by the
// endings listed here; the stored text is used only where records are stored
// or exchanged.

#include <QList>
#include <QString>
#include <QStringList>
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

// What the explorer and the library scan call a file: the explorer's class
// ("txt", "pdf", "epub", "zip", "image") and the scan index's kind follow.
enum class FileClass : quint8 { txt, pdf, epub, zip, image, other };

// A file ending: lower case, a "." and no other dot.
struct FileEnding {
  QStringView text;
  // Listed in the desktop's open-with association.
  bool offeredToDesktop = false;
};

struct BookFormat {
  BookKind kind = BookKind::text;
  // The stored and exchanged text.
  QStringView stored;
  // The kind it behaves as (the older "pdfPage" is a PDF); its own otherwise.
  BookKind readsAs = BookKind::text;
  // The files of the kind, compared in any letter case.
  std::span<const FileEnding> endings;
  // What the explorer and the scan call those files.
  FileClass listedAs = FileClass::other;
  FolderProbe folder = FolderProbe::none;
  // The pictures a book of pages shows; a folder holding one below it is a
  // book of the kind when it has a folder probe. Listed as images.
  std::span<const QStringView> pageEndings;
  BookLoader loader = BookLoader::text;
  BookScreen screen = BookScreen::textReader;
  // Korean source of the open's one failure line ({err}); empty where the
  // screen reports its own failures.
  QStringView openFailure;
  // Korean source of the kind's name in a library row; empty where the row
  // names no kind.
  QStringView kindName;

  // Record rules.
  bool imageBook = false;                     // pages: the character count counts pages
  bool asksBeforeOpening = false;             // binary confirmation and encoding choice
  bool storesChapters = false;                // the detected chapter list is stored
  bool carriesFromSibling = false;            // a new record takes a vanished sibling's position
  bool findsByPath = false;                   // a record kept under another identity is found by its path
  bool mapsFile = false;                      // recorded under the library root it was found in
  bool pointsSeries = false;                  // moves the series pointer of its folder
  BookOriginal original = BookOriginal::none; // the page layout the text reader offers
  BookListMark listMark = BookListMark::none; // the library row's mark
  bool offersEncoding = false;                // the reader offers the encoding menu
};

// The rows in the order the desktop association lists their endings; text
// is the fallback of every look-up.
std::span<const BookFormat> bookFormats();
const BookFormat &bookFormat(BookKind kind);

// For tests: a row added after the built-in ones, before anything reads the
// table (it is not guarded); its endings are at most kLongestEnding long.
void addBookFormat(const BookFormat &row);
inline constexpr qsizetype kLongestEnding = 16;

// The class of a file by its ending (from its last ".", lower-cased by the
// caller): a row's endings give the row's, a page ending an image's; other
// for the rest.
FileClass fileClassOfEnding(QStringView lowerEnding);
// The longest ending of the table without its ".".
qsizetype longestFileEnding();
// A picture a book of pages shows, by its name's ending in any letter case.
bool isPageFileName(QStringView name);
// The endings the desktop association offers, in the table's order.
QStringList desktopEndings();

// The kind a file's name gives by its ending; text when no row claims it.
BookKind bookKindOfFileName(QStringView path);
// The kind a folder that is a book opens as (the row with a folder probe).
BookKind folderBookKind();
// Every kind that behaves as `kind` (for a PDF: "pdf" and "pdfPage").
QList<BookKind> kindsReadingAs(BookKind kind);

// The ending of a downloaded file of the kind: its first file ending; none
// for a kind that is a folder (it cannot be downloaded).
std::optional<QString> downloadEnding(BookKind kind);

// The store and sync boundary only: the stored text of a kind, and the kind
// of a stored text (a missing or unknown one reads as text).
QString storedKindText(BookKind kind);
BookKind bookKindFromStored(QStringView text);

} // namespace parvel
