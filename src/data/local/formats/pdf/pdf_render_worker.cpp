#include "data/local/formats/pdf/pdf_render_worker.h"

#include "core/util/errors.h"
#include "core/util/file_open.h"
#include "data/local/formats/pdf/pdf_engine_module.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace parvel {

QSize pdfRenderSize(QSizeF page, int width) {
  if (!(page.width() > 0) || !(page.height() > 0) || width <= 0 || !std::isfinite(page.width()) ||
      !std::isfinite(page.height()))
    return {};
  const double ratio = page.height() / page.width();
  double w = width;
  if (w * w * ratio > double(kRenderMaxPixels))
    w = std::sqrt(double(kRenderMaxPixels) / ratio);
  if (w * ratio > kRenderMaxHeight)
    w = kRenderMaxHeight / ratio;
  const int outW = std::max(1, int(std::floor(w)));
  const int outH = std::clamp(int(std::lround(outW * ratio)), 1, kRenderMaxHeight);
  return {outW, outH};
}

namespace {

bool fullyOpaque(const QImage &image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(row[x]) != 255)
        return false;
  }
  return true;
}

QByteArray encodeJpegOnWhite(QImage rendered) {
  QImage flat = std::move(rendered);
  if (flat.hasAlphaChannel()) {
    const bool argb32 =
        flat.format() == QImage::Format_ARGB32 || flat.format() == QImage::Format_ARGB32_Premultiplied;
    if (argb32 && fullyOpaque(flat)) {
      // Painted on opaque paper: the same pixels without the alpha, no copy.
      flat.reinterpretAsFormat(QImage::Format_RGB32);
    } else {
      QImage white(flat.size(), QImage::Format_RGB32);
      white.fill(Qt::white);
      QPainter p(&white);
      p.drawImage(0, 0, flat);
      p.end();
      flat = white;
    }
  }
  // The writer hands over a few KiB at a time, into memory this thread
  // keeps from page to page, large enough and already present; the page's
  // bytes are then copied out at their size. A buffer reserved afresh for
  // each page was fresh memory each time (the pages kept in the caches hold
  // the holes the last ones left), at a page fault per 4 KiB written.
  thread_local QByteArray scratch;
  scratch.resize(0);
  scratch.reserve(qsizetype(flat.width()) * flat.height() / 2 + 65536);
  QBuffer buffer(&scratch);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(90);
  const bool written = writer.write(flat);
  buffer.close();
  if (!written)
    return {};
  QByteArray out(scratch.constData(), scratch.size());
  // A very large page's buffer is not kept.
  if (scratch.capacity() > (qsizetype(16) << 20))
    scratch = QByteArray();
  return out;
}

// The JPEG writer's plugin is looked for and loaded on its first use, tens
// of milliseconds in a fresh process. Loaded on the global pool while the
// first document opens and its first page renders, it is ready for that page.
void warmJpegWriter() {
  static std::once_flag once;
  std::call_once(once, [] {
    QThreadPool::globalInstance()->start([] {
      QImage dot(1, 1, QImage::Format_RGB888);
      dot.fill(Qt::white);
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      QImageWriter(&buffer, "jpeg").write(dot);
    });
  });
}

std::unique_ptr<PdfEngineDocument> openForRendering(const QString &path) {
  PdfEngineStatus status;
  std::unique_ptr<PdfEngineDocument> doc = openPdfDocument(path, status);
  if (status == PdfEngineStatus::locked)
    throw AppError(QStringLiteral("The PDF needs a password: %1").arg(path));
  if (!doc)
    throw AppError(QStringLiteral("Not a readable PDF: %1").arg(path));
  return doc;
}

// The module's pixels as an image that gives them back when it goes.
QImage imageOf(PdfPagePixels pixels) {
  if (pixels.isNull())
    return {};
  QImage image(pixels.data(), pixels.width(), pixels.height(), pixels.stride(), QImage::Format_RGB888,
               pixels.releaser(), pixels.owner());
  if (!image.isNull())
    pixels.handOver();
  return image;
}

// The page at pdfRenderSize for `width`; null for a degenerate page.
QImage renderPage(PdfEngineDocument &doc, int index, int width) {
  std::unique_ptr<PdfEnginePage> page = doc.page(index);
  if (!page)
    throw AppError(QStringLiteral("No page %1 in the PDF").arg(index + 1));
  const QSize size = pdfRenderSize(page->size(), width);
  if (size.isEmpty())
    return {};
  return imageOf(page->render(size));
}

} // namespace

PdfRenderWorker::PdfRenderWorker() {
  pool_.setMaxThreadCount(1);
  // Poppler keeps per-thread state; one long-lived thread keeps it warm.
  pool_.setExpiryTimeout(-1);
}

PdfRenderWorker::~PdfRenderWorker() {
  pool_.waitForDone();
  std::lock_guard lock(mutex_);
  documents_.clear();
}

PdfRenderWorker &PdfRenderWorker::shared() {
  // Never destroyed: page sources may still close documents while statics go away.
  static auto *worker = new PdfRenderWorker;
  return *worker;
}

PdfEngineDocument *PdfRenderWorker::find(int document) const {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(document);
  return it == documents_.end() ? nullptr : it->second.get();
}

int PdfRenderWorker::openDocuments() const {
  std::lock_guard lock(mutex_);
  return int(documents_.size());
}

QFuture<PdfRenderWorker::Opened> PdfRenderWorker::open(const QString &path) {
  warmJpegWriter();
  return QtConcurrent::run(&pool_, [this, path]() -> Opened {
    // The engine opens the file by its name: a FIFO would hold the worker for good.
    if (isSpecialFile(path))
      throw AppError(specialFileRefusal(path));
    std::unique_ptr<PdfEngineDocument> doc = openForRendering(path);
    const int pages = doc->pageCount();
    std::lock_guard lock(mutex_);
    const int handle = next_++;
    documents_.emplace(handle, std::move(doc));
    return Opened{handle, pages};
  });
}

QFuture<QByteArray> PdfRenderWorker::render(int document, int index, int width) {
  // Only the rendering touches the document; the encoding runs on the
  // global pool, so the worker goes on to the next page meanwhile.
  return QtConcurrent::run(&pool_,
                           [this, document, index, width]() -> QImage {
                             PdfEngineDocument *doc = find(document);
                             if (!doc)
                               throw AppError(QStringLiteral("The PDF document is closed"));
                             return renderPage(*doc, index, width);
                           })
      .then(QThreadPool::globalInstance(), [](QImage image) -> QByteArray {
        if (image.isNull())
          return {};
        return encodeJpegOnWhite(std::move(image));
      });
}

QFuture<void> PdfRenderWorker::close(int document) {
  return QtConcurrent::run(&pool_, [this, document] {
    std::unique_ptr<PdfEngineDocument> doc;
    {
      std::lock_guard lock(mutex_);
      auto it = documents_.find(document);
      if (it == documents_.end())
        return;
      doc = std::move(it->second);
      documents_.erase(it);
    }
  });
}

} // namespace parvel
