#include "presentation/library_screen/library_opens.h"

#include "presentation/library_screen/open_routines.h"

namespace parvel {

QCoro::Task<> openLibraryBook(QWidget *context, ProviderContainer &ref, Book book) {
  OpenOptions o;
  o.waitReaderClosed = false;
  QCoro::Task<> opening = openPathAndRead(context, ref, book.localPath, o);
  co_await std::move(opening);
}

QCoro::Task<> openLibraryPath(QWidget *context, ProviderContainer &ref, QString path) {
  OpenOptions o;
  o.waitReaderClosed = false;
  QCoro::Task<> opening = openPathAndRead(context, ref, std::move(path), o);
  co_await std::move(opening);
}

QCoro::Task<> openLibrarySeries(QWidget *context, ProviderContainer &ref, SeriesInfo series) {
  QString path;
  if (series.lastUnitPath && !series.lastUnitPath->isEmpty())
    path = *series.lastUnitPath;
  else if (series.dirPath)
    path = *series.dirPath;
  if (path.isEmpty())
    co_return;
  QCoro::Task<> opening = openPathAndRead(context, ref, path);
  co_await std::move(opening);
}

QCoro::Task<> openLibraryImageFolder(QWidget *context, ProviderContainer &ref, QString folder) {
  QCoro::Task<> opening = openPathAndRead(context, ref, std::move(folder));
  co_await std::move(opening);
}

QCoro::Task<> openLibraryFile(QWidget *context, ProviderContainer &ref, QString path, qint64 rootId,
                              QString relPath) {
  OpenOptions o;
  o.mapRootId = rootId;
  o.mapRelPath = std::move(relPath);
  QCoro::Task<> opening = openPathAndRead(context, ref, std::move(path), o);
  co_await std::move(opening);
}

} // namespace parvel
