/*
 * Gives each loader of the format table its functions and turns what the loaders return into one
 * shape. The coroutines here await a loader's task, build a Book record from the result and then
 * move the result into OpenedReading or OpenedPages, so the record comes first wherever it reads
 * what is moved. formatBackend searches the fixed table, then the backends added at run time.
 * TextRereads and wholeFileHash reach the loaders directly, without the table.
 */
#include "data/local/formats/format_registry.h"

#include "core/util/paths.h"
#include "data/local/formats/epub/epub_extract.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/images/archive_image_source.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/pdf/pdf_page_source.h"
#include "data/local/formats/pdf/pdf_text_loader.h"
#include "data/local/formats/text/file_loader.h"

#include <utility>
#include <vector>

namespace parvel {

namespace {

// Plain text: decoded with the given encoding, else the detected one.
QString textIdentity(const QString &path) {
  // The hash comes out of a complete open, so the whole file is read and decoded on the calling
  // thread, and whatever the open throws comes through here.
  return FileLoader::openSync(path).text.hash;
}

// Without an encoding the loader gets an empty optional and detects one; the covers folder has no
// use for plain text.
QCoro::Task<OpenedReading> openTextFile(QString path, std::optional<QString> encoding,
                                        std::optional<QString> /*coversDir*/) {
  const FileLoader loader;
  QCoro::Task<OpenResult> opening = loader.open(path, encoding);
  OpenResult r = co_await std::move(opening);
  // Built while r is still whole: the return below moves r.text away.
  Book record = r.toBook();
  co_return OpenedReading{
      .text = {std::move(r.text), {}, {}, {}}, .record = std::move(record), .readEarly = r.readEarly};
}

// EPUB: its joined text, images and style runs; its own layout unpacked.
QString epubIdentity(const QString &path) {
  // No covers folder is passed, so asking for the identity saves no cover. A book without text
  // throws EpubNoTextError here; wholeFileHash serves as the identity of such a book.
  return openEpubSync(path).text.hash;
}

// The encoding is ignored. The parameters are taken by value, so they live in the coroutine's
// frame for as long as the open runs.
QCoro::Task<OpenedReading> openEpubText(QString path, std::optional<QString> /*encoding*/,
                                        std::optional<QString> coversDir) {
  const EpubLoader loader;
  QCoro::Task<EpubOpenResult> opening = loader.open(path, coversDir);
  EpubOpenResult r = co_await std::move(opening);
  // Must precede the moves of r.text, r.images and r.styles below, since the record is made from
  // the complete result.
  Book record = r.toBook();
  const bool picturesOnly = r.picturesOnly;
  co_return OpenedReading{
      .text = {std::move(r.text), std::move(r.images), std::move(r.styles), std::move(r.documentStarts)},
      .record = std::move(record),
      .picturesOnly = picturesOnly,
      .readEarly = r.readEarly};
}

QCoro::Task<ExtractedEpub> openEpubLayout(QString path, QString cacheDir, QString hash) {
  QCoro::Task<ExtractedEpub> extracting = extractEpub(path, cacheDir, hash);
  co_return co_await std::move(extracting);
}

// PDF: kept under the file's hash; its text, or its pages rendered.
Book newPdfRecord(const QString &hash, const QString &path, qint64 length) {
  // Shared by the text and the page open. The first passes the text's length and no hash, the
  // second the file's hash and a length of 0, because it reads no text.
  Book b;
  b.hash = hash;
  b.title = fileNameTitle(path);
  b.localPath = path;
  b.encoding = QStringLiteral("pdf");
  b.charCount = length;
  b.type = BookKind::pdf;
  b.updatedAt = Instant::now();
  return b;
}

QCoro::Task<OpenedReading> openPdfText(QString path, std::optional<QString> /*encoding*/,
                                       std::optional<QString> /*coversDir*/) {
  QCoro::Task<PdfOpenResult> opening = PdfLoader::open(path);
  PdfOpenResult r = co_await std::move(opening);
  // The text's hash is not the book's: a PDF is kept under its file's.
  Book record = newPdfRecord({}, path, r.text.text.size());
  // The third value is picturesOnly. readEarly keeps its default of false, as the PDF row has no
  // openEarly.
  co_return OpenedReading{{std::move(r.text), {}, {}, {}}, std::move(record), false, std::move(r.pageStarts)};
}

QCoro::Task<OpenedPages> openPdfPages(QString path, PageOptions options) {
  QCoro::Task<std::unique_ptr<PdfPageSource>> opening =
      PdfPageSource::open(path, options.width, options.hash);
  // The unique pointer becomes a shared one here, so the record can still ask the source for its
  // hash before ownership goes to the caller.
  std::shared_ptr<PdfPageSource> pages = co_await std::move(opening);
  Book record = newPdfRecord(pages->hash(), path, 0);
  co_return OpenedPages{std::move(pages), std::move(record), {}};
}

// Image books: the page list of an archive or a folder; one record shape,
// the page count as its length.
Book imageRecord(BookKind kind, QString hash, QString title, QString path, QString encoding, qint64 pages) {
  // charCount holds pages, not characters: an archive of 24 images gets 24.
  Book b;
  b.hash = std::move(hash);
  b.title = std::move(title);
  b.localPath = std::move(path);
  b.encoding = std::move(encoding);
  b.charCount = pages;
  b.type = kind;
  b.updatedAt = Instant::now();
  return b;
}

QString archiveIdentity(const QString &path) {
  // Runs the full open including the page list, so an archive without a page image throws
  // FormatError instead of giving a hash.
  return ArchiveLoader::openSync(path).hash;
}

QCoro::Task<OpenedPages> openArchivePages(QString path, PageOptions /*options*/) {
  QCoro::Task<OpenedArchive> opening = ArchiveLoader::open(path);
  OpenedArchive archive = co_await std::move(opening);
  // The names are copied out now because the archive is moved into its page source below.
  QStringList names;
  for (const ZipEntryInfo &e : std::as_const(archive.pages))
    names.append(e.name);
  // names.size() is read in this statement, before the return moves the list away.
  Book record = imageRecord(BookKind::imageArchive, archive.hash, fileNameTitle(path), path,
                            QStringLiteral("zip"), names.size());
  co_return OpenedPages{std::make_shared<ArchiveImageSource>(std::move(archive)), std::move(record),
                        std::move(names)};
}

QString folderIdentity(const QString &path) {
  return FolderImageLoader::openSync(path).hash;
}

QCoro::Task<OpenedPages> openFolderPages(QString path, PageOptions /*options*/) {
  QCoro::Task<OpenedImageFolder> opening = FolderImageLoader::open(path);
  OpenedImageFolder folder = co_await std::move(opening);
  QStringList names = folder.pages;
  // Title and path come from folder.path, which has lost a trailing "/": "/a/b/" and "/a/b" both
  // give the path "/a/b" and the title "b".
  Book record = imageRecord(BookKind::imageSeq, folder.hash, paths::fileName(folder.path), folder.path,
                            QStringLiteral("folder"), names.size());
  co_return OpenedPages{std::make_shared<FolderImageSource>(std::move(folder)), std::move(record),
                        std::move(names)};
}

void openTextEarly(const QString &path, const std::optional<QString> & /*coversDir*/) {
  // Only the path decides a text's early open, so the covers folder is dropped.
  FileLoader::startEarlyOpen(path);
}

void openEpubEarly(const QString &path, const std::optional<QString> &coversDir) {
  EpubLoader::startEarlyOpen(path, coversDir);
}

// An EPUB's pictures, from its archive (the recent ones kept).
class EpubPictures final : public BookPictureSource {
public:
  explicit EpubPictures(QString path) : cache_(std::move(path)) {}
  // Hands on the cache's own task. The cache lets running loads finish after its destruction,
  // which is what BookPictureSource promises.
  QCoro::Task<QByteArray> bytes(QString entry) override { return cache_.bytes(std::move(entry)); }

private:
  EpubImageCache cache_;
};

std::unique_ptr<BookPictureSource> openEpubPictures(QString path) {
  return std::make_unique<EpubPictures>(std::move(path));
}

// The backends by loader; text is the last resort.
const FormatBackend kBackends[] = {
    {.loader = BookLoader::text,
     .identity = &textIdentity,
     .openText = &openTextFile,
     .openEarly = &openTextEarly},
    {.loader = BookLoader::epub,
     .identity = &epubIdentity,
     .openText = &openEpubText,
     .openLayout = &openEpubLayout,
     .openEarly = &openEpubEarly,
     .savesCovers = true,
     .openPictures = &openEpubPictures},
    {.loader = BookLoader::pdfText,
     .identity = &fileSha256Hex,
     .openText = &openPdfText,
     .openPages = &openPdfPages},
    {.loader = BookLoader::imageArchive, .identity = &archiveIdentity, .openPages = &openArchivePages},
    {.loader = BookLoader::imageFolder, .identity = &folderIdentity, .openPages = &openFolderPages},
};

// Added backends; room is kept so that adding one moves none (callers hold
// references).
std::vector<FormatBackend> &addedBackends() {
  // Made on the first call and kept for the rest of the run, so the references given out by
  // formatBackend stay valid.
  static std::vector<FormatBackend> added = [] {
    std::vector<FormatBackend> v;
    v.reserve(8);
    return v;
  }();
  return added;
}

} // namespace

// The fixed table is searched first, so an added backend is found only if its loader value is not
// one of the five above. The reference points to static storage; callers may keep it.
const FormatBackend &formatBackend(BookKind kind) {
  const BookLoader loader = bookFormat(kind).loader;
  for (const FormatBackend &b : kBackends)
    if (b.loader == loader)
      return b;
  for (const FormatBackend &b : addedBackends())
    if (b.loader == loader)
      return b;
  // Relies on text being the first row of kBackends; reordering the table would change the
  // fallback.
  return kBackends[0];
}

void addFormatBackend(const FormatBackend &backend) {
  std::vector<FormatBackend> &added = addedBackends();
  // Adding past the capacity would reallocate the vector and leave callers' references dangling,
  // so a backend that finds no room is not added.
  if (added.size() < added.capacity())
    added.push_back(backend);
}

QCoro::Task<QByteArray> TextRereads::readHead(QString path) const {
  FileLoader loader;
  // An empty function leaves the loader reading the file itself. This object is not used after the
  // wait below, only locals are.
  loader.readHeadWith = readHeadWith;
  QCoro::Task<QByteArray> reading = loader.readHead(std::move(path));
  co_return co_await std::move(reading);
}

QCoro::Task<OpenedText> TextRereads::decode(QString path, QString encoding) const {
  FileLoader loader;
  loader.openWith = openWith;
  QCoro::Task<OpenResult> opening = loader.open(std::move(path), std::move(encoding));
  OpenResult opened = co_await std::move(opening);
  // Only the text goes back: the book is already open, so no new record is made.
  co_return std::move(opened.text);
}

QCoro::Task<QString> wholeFileHash(QString path) {
  QCoro::Task<QString> hashing = pdfFileHash(std::move(path));
  co_return co_await std::move(hashing);
}

} // namespace parvel
