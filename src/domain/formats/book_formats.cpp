#include "domain/formats/book_formats.h"

#include <array>

namespace parvel {

namespace {

constexpr std::array<QStringView, 0> kNoEndings{};
constexpr std::array<QStringView, 1> kEpubEndings{u".epub"};
constexpr std::array<QStringView, 1> kPdfEndings{u".pdf"};
constexpr std::array<QStringView, 2> kArchiveEndings{u".zip", u".cbz"};

// Rows in the order endings are tried; text is the fallback and claims none.
const std::array<BookFormat, 6> kFormats{{
    {.kind = BookKind::imageArchive,
     .stored = u"imageArchive",
     .readsAs = BookKind::imageArchive,
     .endings = kArchiveEndings,
     .folder = FolderProbe::none,
     .loader = BookLoader::imageArchive,
     .screen = BookScreen::imageStandIn,
     .openFailure = {},
     .standInName = u"이미지",
     .imageBook = true,
     .asksBeforeOpening = false,
     .storesChapters = false,
     .carriesFromSibling = false,
     .findsByPath = false,
     .mapsFile = true,
     .pointsSeries = true,
     .original = BookOriginal::none,
     .offersEncoding = false},
    {.kind = BookKind::imageSeq,
     .stored = u"imageSeq",
     .readsAs = BookKind::imageSeq,
     .endings = kNoEndings,
     .folder = FolderProbe::imageBelow,
     .loader = BookLoader::imageFolder,
     .screen = BookScreen::imageStandIn,
     .openFailure = {},
     .standInName = u"이미지 폴더",
     .imageBook = true,
     .asksBeforeOpening = false,
     .storesChapters = false,
     .carriesFromSibling = false,
     .findsByPath = false,
     .mapsFile = false,
     .pointsSeries = true,
     .original = BookOriginal::none,
     .offersEncoding = false},
    {.kind = BookKind::pdf,
     .stored = u"pdf",
     .readsAs = BookKind::pdf,
     .endings = kPdfEndings,
     .folder = FolderProbe::none,
     .loader = BookLoader::pdfText,
     .screen = BookScreen::textReader,
     .openFailure = u"PDF를 열지 못했습니다: {err}",
     .standInName = {},
     .imageBook = false,
     .asksBeforeOpening = false,
     .storesChapters = true,
     .carriesFromSibling = false,
     .findsByPath = true,
     .mapsFile = true,
     .pointsSeries = true,
     .original = BookOriginal::pdfPages,
     .offersEncoding = false},
    // The older name of a PDF record: read, kept and written back as it is.
    {.kind = BookKind::pdfPage,
     .stored = u"pdfPage",
     .readsAs = BookKind::pdf,
     .endings = kNoEndings,
     .folder = FolderProbe::none,
     .loader = BookLoader::pdfText,
     .screen = BookScreen::textReader,
     .openFailure = u"PDF를 열지 못했습니다: {err}",
     .standInName = {},
     .imageBook = false,
     .asksBeforeOpening = false,
     .storesChapters = true,
     .carriesFromSibling = false,
     .findsByPath = true,
     .mapsFile = true,
     .pointsSeries = true,
     .original = BookOriginal::pdfPages,
     .offersEncoding = false},
    {.kind = BookKind::epub,
     .stored = u"epub",
     .readsAs = BookKind::epub,
     .endings = kEpubEndings,
     .folder = FolderProbe::none,
     .loader = BookLoader::epub,
     .screen = BookScreen::textReader,
     .openFailure = u"epub을 열지 못했습니다: {err}",
     .standInName = {},
     .imageBook = false,
     .asksBeforeOpening = false,
     .storesChapters = true,
     .carriesFromSibling = true,
     .findsByPath = false,
     .mapsFile = true,
     .pointsSeries = true,
     .original = BookOriginal::epubWeb,
     .offersEncoding = false},
    {.kind = BookKind::text,
     .stored = u"text",
     .readsAs = BookKind::text,
     .endings = kNoEndings,
     .folder = FolderProbe::none,
     .loader = BookLoader::text,
     .screen = BookScreen::textReader,
     .openFailure = u"파일을 열지 못했습니다: {err}",
     .standInName = {},
     .imageBook = false,
     .asksBeforeOpening = true,
     .storesChapters = true,
     .carriesFromSibling = true,
     .findsByPath = false,
     .mapsFile = true,
     .pointsSeries = true,
     .original = BookOriginal::none,
     .offersEncoding = true},
}};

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
