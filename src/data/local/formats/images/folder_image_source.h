#pragma once

#include "data/local/formats/images/image_page_source.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace parvel {

class PageCache;

// An image folder opened as a book.
struct OpenedImageFolder {
  QString path;      // as given, without one trailing "/"
  QString hash;      // the identity over its pages and their sizes
  QStringList pages; // relative to path, "/" separated, in page order

  bool operator==(const OpenedImageFolder &) const = default;
};

// Page files above this size are refused rather than read into memory.
inline constexpr qint64 kPageFileCap = qint64(1) << 30;

// Lists and identifies an image folder. Fails with "폴더를 찾을 수 없습니다:
// {path}" for a missing folder and with "표시할 수 있는 이미지가 없습니다
// (png/jpg/webp/gif/bmp)" when it holds no page.
struct FolderImageLoader {
  static QCoro::Task<OpenedImageFolder> open(QString path); // in a background job
  static OpenedImageFolder openSync(const QString &path);
};

// The pages of an image folder read from disk, the last five kept in memory.
class FolderImageSource final : public ImagePageSource {
public:
  static constexpr int kCapacity = 5;

  explicit FolderImageSource(OpenedImageFolder folder);
  ~FolderImageSource() override;

  int count() const override { return int(folder_.pages.size()); }
  QCoro::Task<QByteArray> page(int i) override;
  QString nameOf(int i) const override;
  void preloadAround(int i) override;
  // Empties the memory cache; loads in flight still finish.
  void dispose() override;

  const OpenedImageFolder &folder() const { return folder_; }
  const PageCache &cache() const { return *cache_; }

private:
  OpenedImageFolder folder_;
  std::shared_ptr<PageCache> cache_;
};

// Reads a whole page file (capped at kPageFileCap); throws AppError on failure.
QByteArray readPageFile(const QString &path);

// Loads the pages at i - 2, i - 1, i + 1 and i + 2 that are neither cached nor
// loading, ignoring the results.
void preloadNeighbours(PageCache &cache, int i, int count);

} // namespace parvel
