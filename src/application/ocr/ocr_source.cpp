#include "application/ocr/ocr_source.h"

#include "application/shell/failure_reasons.h"
#include "core/archive/page_list.h"
#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/formatters.h"
#include "core/util/paths.h"
#include "data/local/formats/format_registry.h"
#include "data/ocr/ocr_provider.h"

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

// A free coroutine on values: a coroutine lambda would keep pointing at its
// closure, which the page list may copy or drop. The page comes from the
// viewer's source (which its holder disposes when the run's screen goes);
// rendered pages are JPEG already, file pages are normalised in a job.
QCoro::Task<QByteArray> loadPage(std::weak_ptr<ImagePageSource> weak, int i, QString name) {
  std::shared_ptr<ImagePageSource> pages = weak.lock();
  if (!pages)
    throw AppError(tr(QStringLiteral("PDF가 이미 닫혔습니다")));
  QCoro::Task<QByteArray> loading = pages->page(i);
  QByteArray bytes = co_await std::move(loading);
  // The job is made in its own statement: GCC 12 destroys a lambda temporary
  // of an awaited expression twice.
  QFuture<QByteArray> job =
      QtConcurrent::run([bytes = std::move(bytes), name] { return normalizeOcrImage(bytes, name); });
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
  if (bookFormat(source.kind).readsAs != BookKind::pdf && !source.title.isEmpty())
    return source.title;
  return ocrStem(source.path);
}

void writeOcrOutput(const QString &path, const QString &text) {
  QSaveFile file(path);
  auto failed = [&] {
    const QString why = fileWriteReason(u"recognised text", file, FolderInReason::left);
    return AppError(trf(QStringLiteral("파일을 저장하지 못했습니다: {path} ({err})"),
                        {{QStringLiteral("path"), path}, {QStringLiteral("err"), why}}));
  };
  if (!file.open(QIODevice::WriteOnly))
    throw failed();
  const QByteArray bytes = text.toUtf8();
  // Flushed here: a commit of what is still buffered reports no full disk
  // (it moves the short file into place).
  if (file.write(bytes) != bytes.size() || !file.flush())
    throw failed();
  if (!file.commit())
    throw failed();
}

QCoro::Task<OpenedOcrSource> openOcrSource(OcrSource source) {
  QCoro::Task<OpenedPages> opening =
      formatBackend(source.kind).openPages(source.path, {.width = kOcrPdfWidth});
  OpenedPages opened = co_await std::move(opening);
  OpenedOcrSource out;
  out.hash = opened.record.hash;
  std::weak_ptr<ImagePageSource> weak = opened.pages;
  for (int i = 0; i < opened.pages->count(); ++i) {
    // Pages without names of their own (a PDF's) are numbered.
    const QString name = i < opened.names.size() ? opened.names[i] : ocrPdfPageName(i);
    out.pages.append(OcrPageInput{name, [weak, i, name] { return loadPage(weak, i, name); }});
  }
  out.pageSource = std::move(opened.pages);
  co_return out;
}

} // namespace parvel
