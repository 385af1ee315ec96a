#include "domain/formats/book_formats.h"

#include <array>

namespace parvel {

namespace {

constexpr std::array<QStringView, 0> kNoEndings{};
constexpr std::array<QStringView, 1> kEpubEndings{u".epub"};
constexpr std::array<QStringView, 1> kPdfEndings{u".pdf"};
constexpr std::array<QStringView, 2> kArchiveEndings{u".zip", u".cbz"};

// Rows in the order endings are tried; text is the fallback and claims none.
// Columns: kind, stored, readsAs, endings, folder, loader, screen, openFailure,
// kindName; imageBook, asksBeforeOpening, storesChapters,
// carriesFromSibling, findsByPath, mapsFile, pointsSeries; original,
// listMark, offersEncoding. The older "pdfPage" is read, kept and written back as it is.
// clang-format off
const std::array<BookFormat, 6> kFormats{{
    {BookKind::imageArchive, u"imageArchive", BookKind::imageArchive, kArchiveEndings, FolderProbe::none, BookLoader::imageArchive, BookScreen::imageViewer, u"아카이브를 열지 못했습니다: {err}", u"이미지", true, false, false, false, false, true, true, BookOriginal::none, BookListMark::pictures, false},
    {BookKind::imageSeq, u"imageSeq", BookKind::imageSeq, kNoEndings, FolderProbe::imageBelow, BookLoader::imageFolder, BookScreen::imageViewer, u"이미지 폴더를 열지 못했습니다: {err}", u"이미지 폴더", true, false, false, false, false, false, true, BookOriginal::none, BookListMark::pictures, false},
    {BookKind::pdf, u"pdf", BookKind::pdf, kPdfEndings, FolderProbe::none, BookLoader::pdfText, BookScreen::textReader, u"PDF를 열지 못했습니다: {err}", {}, false, false, true, false, true, true, true, BookOriginal::pdfPages, BookListMark::pdf, false},
    {BookKind::pdfPage, u"pdfPage", BookKind::pdf, kNoEndings, FolderProbe::none, BookLoader::pdfText, BookScreen::textReader, u"PDF를 열지 못했습니다: {err}", {}, false, false, true, false, true, true, true, BookOriginal::pdfPages, BookListMark::pdf, false},
    {BookKind::epub, u"epub", BookKind::epub, kEpubEndings, FolderProbe::none, BookLoader::epub, BookScreen::textReader, u"epub을 열지 못했습니다: {err}", {}, false, false, true, true, false, true, true, BookOriginal::epubWeb, BookListMark::cover, false},
    {BookKind::text, u"text", BookKind::text, kNoEndings, FolderProbe::none, BookLoader::text, BookScreen::textReader, u"파일을 열지 못했습니다: {err}", {}, false, true, true, true, false, true, true, BookOriginal::none, BookListMark::none, true},
}};
// clang-format on

} // namespace

std::span<const BookFormat> bookFormats() {
  return kFormats;
}

const BookFormat &bookFormat(BookKind kind) {
  for (const BookFormat &f : kFormats)
    if (f.kind == kind)
      return f;
  return kFormats.back(); // every enumerator has a row; text as the last resort
}

BookKind bookKindOfFileName(QStringView path) {
  const QString lower = path.toString().toLower();
  for (const BookFormat &f : kFormats)
    for (QStringView ending : f.endings)
      if (lower.endsWith(ending))
        return f.kind;
  return BookKind::text;
}

BookKind folderBookKind() {
  for (const BookFormat &f : kFormats)
    if (f.folder != FolderProbe::none)
      return f.kind;
  return BookKind::text;
}

QList<BookKind> kindsReadingAs(BookKind kind) {
  QList<BookKind> out;
  for (const BookFormat &f : kFormats)
    if (f.readsAs == bookFormat(kind).readsAs)
      out.append(f.kind);
  return out;
}

std::optional<QString> downloadEnding(BookKind kind) {
  const BookFormat &f = bookFormat(bookFormat(kind).readsAs);
  if (f.folder != FolderProbe::none)
    return std::nullopt;
  if (!f.endings.empty())
    return f.endings.front().toString();
  return QStringLiteral(".txt");
}

QString storedKindText(BookKind kind) {
  return bookFormat(kind).stored.toString();
}

BookKind bookKindFromStored(QStringView text) {
  for (const BookFormat &f : kFormats)
    if (f.stored == text)
      return f.kind;
  return BookKind::text;
}

} // namespace parvel
