#include "application/ocr/ocr_source.h"

#include "core/archive/page_list.h"
#include "core/archive/zip_reader.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/formatters.h"
#include "core/util/paths.h"
#include "data/async/await_job.h"
#include "data/local/formats/images/archive_image_source.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/formats/pdf/pdf_page_source.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QtConcurrent>

namespace parvel {

namespace {

QString folderPageLoadError(const QString &name) {
  return trf(QStringLiteral("PNG 인코딩 실패: {name}"), {{QStringLiteral("name"), name}});
}

// Free coroutines on values: a coroutine lambda would keep pointing at its
// closure, which the page list may copy or drop.
QCoro::Task<QByteArray> loadPdfPage(std::weak_ptr<PdfPageSource> weak, int i) {
  std::shared_ptr<PdfPageSource> pdf = weak.lock();
  if (!pdf)
    throw AppError(tr(QStringLiteral("PDF가 이미 닫혔습니다")));
  co_return co_await pdf->page(i);
}

QCoro::Task<QByteArray> loadFolderPage(QString file, QString name) {
  // The job is made in its own statement: GCC 12 destroys a lambda temporary
  // of an awaited expression twice.
  QFuture<QByteArray> job =
      QtConcurrent::run([file, name] { return normalizeOcrImage(readPageFile(file), name); });
  co_return co_await awaitJob(std::move(job));
}

QCoro::Task<QByteArray> loadArchivePage(QString archive, ZipEntryInfo entry) {
  QFuture<QByteArray> job = QtConcurrent::run(
      [archive, entry] { return normalizeOcrImage(extractPageEntry(archive, entry), entry.name); });
  co_return co_await awaitJob(std::move(job));
}

} // namespace

QByteArray normalizeOcrImage(QByteArray bytes, const QString &name) {
  const std::optional<QString> format = sniffImageFormat(bytes);
  if (format && (*format == u"jpg" || *format == u"png" || *format == u"tiff"))
    return bytes;
  const QString shownFormat = format.value_or(tr(QStringLiteral("알 수 없는 포맷")));
  auto conversionFailed = [&](const QString &err) {
    return OcrException(trf(QStringLiteral("이미지 변환 실패({format}): {err}"),
                            {{QStringLiteral("format"), shownFormat}, {QStringLiteral("err"), err}}),
                        true);
  };
  QImage image;
  {
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    // The reader's allocation limit (256 MB by default) bounds the decoded size.
    if (!reader.read(&image) || image.isNull())
      throw conversionFailed(reader.errorString());
  }
  bytes.clear();
  QByteArray png;
  {
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    const bool ok = writer.write(image);
    image = QImage();
    if (!ok)
      throw conversionFailed(writer.errorString());
  }
  if (png.isEmpty())
    throw OcrException(folderPageLoadError(name), true);
  return png;
}

QString ocrPdfPageName(int index) {
  return QStringLiteral("page_") + QStringLiteral("%1").arg(index + 1, 4, 10, QChar(u'0'));
}

QString ocrStem(const QString &path) {
  const QString name = paths::fileName(path);
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.left(dot) : name;
}

QString ocrOutputPath(const QString &sourcePath) {
  QString path = sourcePath;
  while (path.size() > 1 && path.endsWith(u'/'))
    path.chop(1);
  const qsizetype slash = path.lastIndexOf(u'/');
  return path.left(slash + 1) + ocrStem(path) + QStringLiteral("_ocr.txt");
}

QString ocrTitle(const OcrSource &source) {
  if (source.kind != OcrSourceKind::pdf && !source.title.isEmpty())
    return source.title;
  return ocrStem(source.path);
}

void writeOcrOutput(const QString &path, const QString &text) {
  QSaveFile file(path);
  auto failed = [&] {
    return AppError(trf(QStringLiteral("파일을 저장하지 못했습니다: {path} ({err})"),
                        {{QStringLiteral("path"), path}, {QStringLiteral("err"), file.errorString()}}));
  };
  if (!file.open(QIODevice::WriteOnly))
    throw failed();
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size())
    throw failed();
  if (!file.commit())
    throw failed();
}

QCoro::Task<OpenedOcrSource> openOcrSource(OcrSource source) {
  OpenedOcrSource out;
  switch (source.kind) {
  case OcrSourceKind::pdf: {
    std::shared_ptr<PdfPageSource> pdf = co_await PdfPageSource::open(source.path, kOcrPdfWidth);
    out.hash = pdf->hash();
    std::weak_ptr<PdfPageSource> weak = pdf;
    for (int i = 0; i < pdf->count(); ++i)
      out.pages.append(OcrPageInput{ocrPdfPageName(i), [weak, i] { return loadPdfPage(weak, i); }});
    out.pdf = std::move(pdf);
    break;
  }
  case OcrSourceKind::imageFolder: {
    const OpenedImageFolder folder = co_await FolderImageLoader::open(source.path);
    out.hash = folder.hash;
    for (const QString &rel : folder.pages) {
      const QString file = paths::join(folder.path, rel);
      out.pages.append(OcrPageInput{rel, [file, rel] { return loadFolderPage(file, rel); }});
    }
    break;
  }
  case OcrSourceKind::imageArchive: {
    const OpenedArchive archive = co_await ArchiveLoader::open(source.path);
    out.hash = archive.hash;
    for (const ZipEntryInfo &entry : archive.pages) {
      const QString path = archive.path;
      out.pages.append(OcrPageInput{entry.name, [path, entry] { return loadArchivePage(path, entry); }});
    }
    break;
  }
  }
  co_return out;
}

} // namespace parvel
