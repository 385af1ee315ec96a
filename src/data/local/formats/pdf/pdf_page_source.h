#pragma once

#include "data/local/formats/images/image_page_source.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace parvel {

class PageCache;
class PdfRenderWorker;

// The pages of a PDF rendered to JPEG on white by the shared render worker,
// the last four kept in memory.
class PdfPageSource final : public ImagePageSource {
public:
  static constexpr int kMinWidth = 600;
  static constexpr int kMaxWidth = 2400;
  static constexpr int kCapacity = 4;

  // Opens the document for rendering at `width` device pixels (clamped to
  // 600..2400). Without a hash, the file's is computed. Fails with "빈 PDF
  // 입니다" for a document without pages, and with the renderer's error for a
  // file it cannot open.
  static QCoro::Task<std::unique_ptr<PdfPageSource>> open(QString path, int width,
                                                          std::optional<QString> hash = std::nullopt);
  ~PdfPageSource() override;

  int count() const override { return count_; }
  QCoro::Task<QByteArray> page(int i) override;
  QString nameOf(int i) const override;
  void preloadAround(int i) override;
  // Once: forgets the memory cache and closes the document without waiting.
  // Renders in flight still reach their waiters but are not kept.
  void dispose() override;

  const QString &hash() const { return hash_; }
  int width() const { return width_; }
  const PageCache &cache() const { return *cache_; }

private:
  PdfPageSource(PdfRenderWorker &worker, int document, QString hash, int count, int width);

  PdfRenderWorker &worker_;
  int document_;
  QString hash_;
  int count_;
  int width_;
  bool disposed_ = false;
  std::shared_ptr<PageCache> cache_;
};

} // namespace parvel
