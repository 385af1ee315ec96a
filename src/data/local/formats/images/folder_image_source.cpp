/*
 * Opens a folder of images as a book and reads its page files on demand. openSync walks the
 * folder, orders the pages and derives the hash; FolderImageSource turns the relative names into
 * full paths and loads them through a PageCache, one background job per page. readPageFile and
 * preloadNeighbours are free functions, and the archive source uses the latter too.
 */
#include "data/local/formats/images/folder_image_source.h"

#include "core/archive/page_list.h"
#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/file_open.h"
#include "data/local/formats/images/page_cache.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace parvel {

QByteArray readPageFile(const QString &path) {
  QFile file;
  openRegularFileOrThrow(file, path);
  const qint64 size = file.size();
  // Checked before reading, so a huge file fails with AppError rather than filling memory.
  if (size > kPageFileCap)
    throw AppError(QStringLiteral("%1: the file is too large to show").arg(path));
  // The size checked above bounds the read, whatever the file does meanwhile.
  QByteArray bytes = file.read(size);
  if (file.error() != QFileDevice::NoError)
    throw AppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
  return bytes;
}

void preloadNeighbours(PageCache &cache, int i, int count) {
  // With i = 0 and count = 10, -2 and -1 are skipped and pages 1 and 2 are loaded.
  for (int j : {i - 2, i - 1, i + 1, i + 2}) {
    if (j < 0 || j >= count || cache.inMemory(j) || cache.inFlight(j))
      continue;
    // Dropping the task does not stop the load: the cache keeps it running and stores the result.
    cache.page(j); // the result and any failure are dropped
  }
}

namespace {

QCoro::Task<QByteArray> loadFolderPage(QString path) {
  co_return co_await awaitJob(QtConcurrent::run(readPageFile, path));
}

} // namespace

OpenedImageFolder FolderImageLoader::openSync(const QString &given) {
  if (!QFileInfo(given).isDir())
    throw AppError(trf(QStringLiteral("폴더를 찾을 수 없습니다: {path}"), {{QStringLiteral("path"), given}}));
  QString path = given;
  // The length check keeps the root folder "/" from becoming an empty path.
  if (path.size() > 1 && path.endsWith(u'/'))
    path.chop(1);

  // Links are not followed: a linked file or folder is not part of the book.
  QStringList relative;
  QHash<QString, qint64> sizes;
  // Cuts full paths down to relative names: with "/a/b/" in front, "/a/b/c/01.png" becomes
  // "c/01.png". A path already ending in "/" gets no second one, which would cut a character too
  // many.
  const QString prefix = path.endsWith(u'/') ? path : path + u'/';
  // Hidden files and folders never hold pages, so they are not walked.
  QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink() || !info.isFile())
      continue;
    const QString name = info.filePath().mid(prefix.size());
    relative.append(name);
    // Sizes are kept by name because the page list below has its own order and leaves out files
    // that are not pages.
    sizes.insert(name, info.size());
  }

  OpenedImageFolder opened;
  opened.path = path;
  opened.pages = buildFolderPageList(relative);
  if (opened.pages.isEmpty())
    throw FormatError(tr(QStringLiteral("표시할 수 있는 이미지가 없습니다 (png/jpg/webp/gif/bmp)")));
  QList<FolderPage> pages;
  for (const QString &page : opened.pages)
    pages.append(FolderPage{page, sizes.value(page)});
  // Made from names and sizes in page order; no file's content is read.
  opened.hash = folderContentHash(pages);
  return opened;
}

QCoro::Task<OpenedImageFolder> FolderImageLoader::open(QString path) {
  co_return co_await awaitJob(QtConcurrent::run(&FolderImageLoader::openSync, path));
}

FolderImageSource::FolderImageSource(OpenedImageFolder folder) : folder_(std::move(folder)) {
  QStringList files;
  for (const QString &page : folder_.pages)
    files.append(folder_.path + u'/' + page);
  // The loader owns its copy of the paths, so it needs nothing of this object once a load runs.
  cache_ = PageCache::create(kCapacity, [files](int index) { return loadFolderPage(files.at(index)); });
}

FolderImageSource::~FolderImageSource() = default;

// As this is a coroutine, the range error travels in the task and appears when it is awaited.
QCoro::Task<QByteArray> FolderImageSource::page(int i) {
  if (i < 0 || i >= count())
    throw std::out_of_range("page index out of range");
  // Only the shared cache is used past the wait: the source may be gone by then.
  std::shared_ptr<PageCache> cache = cache_;
  co_return co_await cache->page(i);
}

QString FolderImageSource::nameOf(int i) const {
  return folder_.pages.value(i);
}

void FolderImageSource::preloadAround(int i) {
  preloadNeighbours(*cache_, i, count());
}

void FolderImageSource::dispose() {
  // The source stays usable: a later page() call reads the file again.
  cache_->clear();
}

} // namespace parvel
