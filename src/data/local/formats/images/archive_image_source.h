#pragma once

#include "core/archive/zip_reader.h"
#include "data/local/formats/images/image_page_source.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace parvel {

class PageCache;

// A ZIP/CBZ archive of images opened as a book.
struct OpenedArchive {
  QString path;              // as given
  QString hash;              // the identity over all entries of the archive
  QList<ZipEntryInfo> pages; // the image entries in page order

  bool operator==(const OpenedArchive &) const = default;
};

// Reads the archive's index and page list. Fails with the ZIP reader's error
// for a file it cannot read and with "표시할 수 있는 이미지가 없습니다
// (png/jpg/webp/gif/bmp)" when no entry is a page.
struct ArchiveLoader {
  static QCoro::Task<OpenedArchive> open(QString path); // in a background job
  static OpenedArchive openSync(const QString &path);
};

// The pages of one archive, each extracted in its own background job, the
// last five kept in memory.
class ArchivePageCache {
public:
  static constexpr int kCapacity = 5;

  ArchivePageCache(QString archivePath, QList<ZipEntryInfo> pages);

  int count() const { return int(pages_.size()); }
  // Fails with a range error outside the pages and with the ZIP reader's error
  // for an entry it cannot extract.
  QCoro::Task<QByteArray> page(int i);
  void preloadAround(int i);
  const PageCache &cache() const { return *cache_; }

private:
  QString archivePath_;
  QList<ZipEntryInfo> pages_;
  std::shared_ptr<PageCache> cache_;
};

class ArchiveImageSource final : public ImagePageSource {
public:
  explicit ArchiveImageSource(OpenedArchive archive);

  int count() const override { return pages_.count(); }
  QCoro::Task<QByteArray> page(int i) override { return pages_.page(i); }
  QString nameOf(int i) const override;
  void preloadAround(int i) override { pages_.preloadAround(i); }
  // Nothing to release: the page cache goes with the source.
  void dispose() override {}

  const OpenedArchive &archive() const { return archive_; }
  const ArchivePageCache &pageCache() const { return pages_; }

private:
  OpenedArchive archive_;
  ArchivePageCache pages_;
};

} // namespace parvel
