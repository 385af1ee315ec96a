/*
 * Keeps the format rows in one table, built on first use, and answers look-ups by scanning it in
 * row order. The built-in rows are constants whose views and spans point at static arrays; they
 * are copied into a vector that is kept from reallocating, so references to rows stay valid. File
 * names, endings and stored texts lead to a kind or class, and a kind leads back to its row. A
 * look-up that matches nothing falls back to text, other, false or no value.
 */
#include "domain/formats/book_formats.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace parvel {

namespace {

constexpr FileEnding kTextEndings[] = {
    {.text = u".txt", .offeredToDesktop = true},
    {.text = u".md", .offeredToDesktop = true},
    {.text = u".markdown", .offeredToDesktop = true},
    {.text = u".log", .offeredToDesktop = true},
    {.text = u".text"},
};
constexpr FileEnding kArchiveEndings[] = {{.text = u".zip"}, {.text = u".cbz", .offeredToDesktop = true}};
constexpr FileEnding kEpubEndings[] = {{.text = u".epub", .offeredToDesktop = true}};
constexpr FileEnding kPdfEndings[] = {{.text = u".pdf", .offeredToDesktop = true}};
constexpr QStringView kPictureEndings[] = {u".png", u".jpg", u".jpeg", u".webp", u".gif", u".bmp"};

// A PDF row.
constexpr BookFormat kPdf{.kind = BookKind::pdf,
                          .stored = u"pdf",
                          .readsAs = BookKind::pdf,
                          .endings = kPdfEndings,
                          .listedAs = FileClass::pdf,
                          .loader = BookLoader::pdfText,
                          .screen = BookScreen::textReader,
                          .openFailure = u"PDF를 열지 못했습니다: {err}",
                          .storesChapters = true,
                          .findsByPath = true,
                          .mapsFile = true,
                          .pointsSeries = true,
                          .original = BookOriginal::pdfPages,
                          .listMark = BookListMark::pdf};

// A kind stored under an older name: it behaves as the row it stands for but
// claims no file.
constexpr BookFormat olderName(BookFormat row, BookKind kind, QStringView stored) {
  // readsAs is deliberately not set here: the copy keeps that of the row it stands for, so pdfPage
  // still reads as pdf.
  row.kind = kind;
  row.stored = stored;
  // Without endings the look-ups by file name pass this row by, so a ".pdf" file gets the kind
  // pdf, not pdfPage.
  row.endings = {};
  row.listedAs = FileClass::other;
  return row;
}

// Endings are told apart by their text alone, so the order of the rows only
// orders the desktop association's list (and kindsReadingAs). The older
// "pdfPage" is read, kept and written back as it is; it claims no file.
constexpr BookFormat kBuiltIn[] = {
    {.kind = BookKind::text,
     .stored = u"text",
     .readsAs = BookKind::text,
     .endings = kTextEndings,
     .listedAs = FileClass::txt,
     .loader = BookLoader::text,
     .screen = BookScreen::textReader,
     .openFailure = u"파일을 열지 못했습니다: {err}",
     .asksBeforeOpening = true,
     .storesChapters = true,
     .carriesFromSibling = true,
     .mapsFile = true,
     .pointsSeries = true,
     .offersEncoding = true},
    {.kind = BookKind::imageArchive,
     .stored = u"imageArchive",
     .readsAs = BookKind::imageArchive,
     .endings = kArchiveEndings,
     .listedAs = FileClass::zip,
     .loader = BookLoader::imageArchive,
     .screen = BookScreen::imageViewer,
     .openFailure = u"아카이브를 열지 못했습니다: {err}",
     .kindName = u"이미지",
     .imageBook = true,
     .mapsFile = true,
     .pointsSeries = true,
     .listMark = BookListMark::pictures},
    {.kind = BookKind::epub,
     .stored = u"epub",
     .readsAs = BookKind::epub,
     .endings = kEpubEndings,
     .listedAs = FileClass::epub,
     .loader = BookLoader::epub,
     .screen = BookScreen::textReader,
     .openFailure = u"epub을 열지 못했습니다: {err}",
     .storesChapters = true,
     .carriesFromSibling = true,
     .mapsFile = true,
     .pointsSeries = true,
     .original = BookOriginal::epubWeb,
     .listMark = BookListMark::cover},
    kPdf,
    olderName(kPdf, BookKind::pdfPage, u"pdfPage"),
    {.kind = BookKind::imageSeq,
     .stored = u"imageSeq",
     .readsAs = BookKind::imageSeq,
     .folder = FolderProbe::imageBelow,
     .pageEndings = kPictureEndings,
     .loader = BookLoader::imageFolder,
     .screen = BookScreen::imageViewer,
     .openFailure = u"이미지 폴더를 열지 못했습니다: {err}",
     .kindName = u"이미지 폴더",
     .imageBook = true,
     .pointsSeries = true,
     .listMark = BookListMark::pictures},
};

// The rows; room is kept so that an added row moves none of them (callers
// hold references to rows).
struct Table {
  std::vector<BookFormat> rows;
  qsizetype longestEnding = 0;

  Table() {
    // Room for the 6 built-in rows and 8 more. This must precede the first add, which asserts that
    // there is spare capacity.
    rows.reserve(std::size(kBuiltIn) + 8);
    for (const BookFormat &row : kBuiltIn)
      add(row);
  }

  // Copies the row, but its views and spans still point at the caller's arrays, which must outlive
  // the table.
  void add(const BookFormat &row) {
    Q_ASSERT(rows.size() < rows.capacity());
    rows.push_back(row);
    // Lengths leave out the dot: ".markdown" has 9 characters and counts as 8, the longest among
    // the built-in endings.
    for (const FileEnding &e : row.endings)
      longestEnding = std::max(longestEnding, e.text.size() - 1);
    for (QStringView e : row.pageEndings)
      longestEnding = std::max(longestEnding, e.size() - 1);
    Q_ASSERT(longestEnding <= kLongestEnding);
  }
};

// The first call builds the table, so look-ups also work during another source file's static
// initialisation.
Table &table() {
  static Table t;
  return t;
}

// Has its own loop because bookFormat falls back to this function; calling that from here could
// recurse without end. front() is valid since the constructor has already added the built-in rows.
const BookFormat &textRow() {
  for (const BookFormat &f : table().rows)
    if (f.kind == BookKind::text)
      return f;
  return table().rows.front();
}

} // namespace

// The span covers the rows present at the call: one taken before addBookFormat does not include
// the added row.
std::span<const BookFormat> bookFormats() {
  return table().rows;
}

const BookFormat &bookFormat(BookKind kind) {
  for (const BookFormat &f : table().rows)
    if (f.kind == kind)
      return f;
  return textRow(); // every enumerator has a row; text as the last resort
}

// Once the reserved room is used up the row is ignored, since growing the vector would move the
// rows callers refer to.
void addBookFormat(const BookFormat &row) {
  if (table().rows.size() < table().rows.capacity())
    table().add(row);
}

FileClass fileClassOfEnding(QStringView lowerEnding) {
  for (const BookFormat &f : table().rows) {
    for (const FileEnding &e : f.endings)
      if (e.text == lowerEnding)
        return f.listedAs;
    // The imageSeq row leaves listedAs at other, so its picture endings get their class here
    // instead.
    for (QStringView e : f.pageEndings)
      if (e == lowerEnding)
        return FileClass::image;
  }
  return FileClass::other;
}

qsizetype longestFileEnding() {
  return table().longestEnding;
}

bool isPageFileName(QStringView name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0)
    return false;
  // Table endings are lower case and compared exactly, so "P01.JPG" has to be looked up as ".jpg".
  const QString ending = name.sliced(dot).toString().toLower();
  for (const BookFormat &f : table().rows)
    for (QStringView e : f.pageEndings)
      if (ending == e)
        return true;
  return false;
}

// The built-in rows give .txt, .md, .markdown, .log, .cbz, .epub and .pdf; .text and .zip are
// recognised but not offered.
QStringList desktopEndings() {
  QStringList out;
  for (const BookFormat &f : table().rows)
    for (const FileEnding &e : f.endings)
      if (e.offeredToDesktop)
        out.append(e.text.toString());
  return out;
}

// Page endings are not consulted, so the name of a single picture gives text, just as an unknown
// ending does.
BookKind bookKindOfFileName(QStringView path) {
  const QString lower = path.toString().toLower();
  for (const BookFormat &f : table().rows)
    for (const FileEnding &ending : f.endings)
      if (lower.endsWith(ending.text))
        return f.kind;
  return BookKind::text;
}

BookKind folderBookKind() {
  for (const BookFormat &f : table().rows)
    if (f.folder != FolderProbe::none)
      return f.kind;
  return BookKind::text;
}

// Compares readsAs on both sides, so asking for pdf or for pdfPage gives the same list, pdf first.
QList<BookKind> kindsReadingAs(BookKind kind) {
  QList<BookKind> out;
  for (const BookFormat &f : table().rows)
    if (f.readsAs == bookFormat(kind).readsAs)
      out.append(f.kind);
  return out;
}

std::optional<QString> downloadEnding(BookKind kind) {
  // Goes through readsAs because an older kind has no endings of its own: pdfPage leads to the pdf
  // row and so to ".pdf".
  const BookFormat &f = bookFormat(bookFormat(kind).readsAs);
  if (f.folder != FolderProbe::none)
    return std::nullopt;
  if (!f.endings.empty())
    return f.endings.front().text.toString();
  return std::nullopt;
}

QString storedKindText(BookKind kind) {
  return bookFormat(kind).stored.toString();
}

// The comparison is exact, letter case included. pdfPage finds its own row, so a record stored
// under it is written back unchanged.
BookKind bookKindFromStored(QStringView text) {
  for (const BookFormat &f : table().rows)
    if (f.stored == text)
      return f.kind;
  return BookKind::text;
}

} // namespace parvel
