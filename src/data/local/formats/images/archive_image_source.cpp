/*
 * Opens a ZIP of images as a book and extracts its pages on demand. The index is read once for the
 * page list and the hash; after that each page is its own thread pool job, started through the
 * PageCache that ArchivePageCache owns and ArchiveImageSource wraps.
 */
#include "data/local/formats/images/archive_image_source.h"

#include "core/archive/page_list.h"
#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/formats/images/page_cache.h"

#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace parvel {

OpenedArchive ArchiveLoader::openSync(const QString &path) {
  const ZipIndex index = ZipIndex::readSync(path);
  OpenedArchive opened;
  opened.path = path;
  opened.pages = buildPageList(index.entries);
  if (opened.pages.isEmpty())
    throw FormatError(tr(QStringLiteral("표시할 수 있는 이미지가 없습니다 (png/jpg/webp/gif/bmp)")));
  opened.hash = archiveContentHash(index.entries);
  return opened;
}

QCoro::Task<OpenedArchive> ArchiveLoader::open(QString path) {
  co_return co_await awaitJob(QtConcurrent::run(&ArchiveLoader::openSync, path));
}

namespace {

QByteArray extractPage(QString archivePath, ZipEntryInfo entry) {
  return extractPageEntry(archivePath, entry);
}

QCoro::Task<QByteArray> loadArchivePage(QString archivePath, ZipEntryInfo entry) {
  co_return co_await awaitJob(QtConcurrent::run(extractPage, archivePath, entry));
}

} // namespace

ArchivePageCache::ArchivePageCache(QString archivePath, QList<ZipEntryInfo> pages)
    : archivePath_(std::move(archivePath)), pages_(std::move(pages)) {
  // The loader captures copies instead of this, so a load can outlive the source. It does not
  // check the index: page() and preloadNeighbours keep it in range.
  cache_ = PageCache::create(kCapacity, [path = archivePath_, pages = pages_](int index) {
    return loadArchivePage(path, pages.at(index));
  });
}

QCoro::Task<QByteArray> ArchivePageCache::page(int i) {
  if (i < 0 || i >= count())
    throw std::out_of_range("page index out of range");
  // Only the shared cache is used past the wait: the source may be gone by then.
  std::shared_ptr<PageCache> cache = cache_;
  co_return co_await cache->page(i);
}

void ArchivePageCache::preloadAround(int i) {
  preloadNeighbours(*cache_, i, count());
}

// pages_ is built from archive_, not from the moved parameter, so archive_ must stay declared
// first.
ArchiveImageSource::ArchiveImageSource(OpenedArchive archive)
    : archive_(std::move(archive)), pages_(archive_.path, archive_.pages) {}

QString ArchiveImageSource::nameOf(int i) const {
  // Outside the pages this gives an empty name, where page() throws.
  return archive_.pages.value(i).name;
}

} // namespace parvel
