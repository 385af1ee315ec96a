#include "data/local/formats/pdf/pdf_page_source.h"

#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/formats/images/page_cache.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/pdf/pdf_render_worker.h"

#include <algorithm>

namespace parvel {

namespace {

QCoro::Task<QByteArray> renderPage(PdfRenderWorker *worker, int document, int index, int width) {
  try {
    QByteArray bytes = co_await awaitJob(worker->render(document, index, width));
    if (bytes.isEmpty())
      throw AppError(
          trf(QStringLiteral("렌더 결과가 비어 있습니다 (page {n})"), {{QStringLiteral("n"), index + 1}}));
    co_return bytes;
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("PDFRENDER FAIL page=%1 %2"), index, errorText(e));
    throw;
  }
}

} // namespace

QCoro::Task<std::unique_ptr<PdfPageSource>> PdfPageSource::open(QString path, int width,
                                                                std::optional<QString> hash) {
  QString identity;
  if (hash)
    identity = *hash;
  else
    identity = co_await pdfFileHash(path);
  PdfRenderWorker &worker = PdfRenderWorker::shared();
  const PdfRenderWorker::Opened opened = co_await awaitJob(worker.open(path));
  if (opened.pageCount < 1) {
    worker.close(opened.document);
    throw AppError(tr(QStringLiteral("빈 PDF 입니다")));
  }
  co_return std::unique_ptr<PdfPageSource>(new PdfPageSource(
      worker, opened.document, identity, opened.pageCount, std::clamp(width, kMinWidth, kMaxWidth)));
}

PdfPageSource::PdfPageSource(PdfRenderWorker &worker, int document, QString hash, int count, int width)
    : worker_(worker), document_(document), hash_(std::move(hash)), count_(count), width_(width) {
  PdfRenderWorker *w = &worker;
  cache_ = PageCache::create(
      kCapacity, [w, document, width](int index) { return renderPage(w, document, index, width); });
}

PdfPageSource::~PdfPageSource() {
  dispose();
}

QCoro::Task<QByteArray> PdfPageSource::page(int i) {
  // Only the shared cache is used past the wait: the source may be gone by then.
  std::shared_ptr<PageCache> cache = cache_;
  co_return co_await cache->page(i);
}

QString PdfPageSource::nameOf(int i) const {
  return trf(QStringLiteral("{n}쪽"), {{QStringLiteral("n"), i + 1}});
}

void PdfPageSource::preloadAround(int i) {
  if (disposed_)
    return;
  for (int j : {i + 1, i - 1}) {
    if (j < 0 || j >= count_ || cache_->inMemory(j) || cache_->inFlight(j))
      continue;
    cache_->page(j); // the result and any failure are dropped
  }
}

void PdfPageSource::dispose() {
  if (disposed_)
    return;
  disposed_ = true;
  cache_->setKeeping(false);
  cache_->clear();
  worker_.close(document_);
}

} // namespace parvel
