/*
 * Thin coroutines that hand a listed item to the matching open routine and await it, so an
 * exception from that routine passes through to the caller. Records and strings are taken by value
 * and moved on, while the widget and the provider container go as pointer and reference, so
 * nothing here keeps those two alive.
 */
#include "presentation/library_screen/library_opens.h"

#include "presentation/library_screen/open_routines.h"

namespace parvel {

QCoro::Task<> openLibraryBook(QWidget *context, ProviderContainer &ref, Book book) {
  QCoro::Task<> opening = openBookFromLibrary(context, ref, std::move(book));
  co_await std::move(opening);
}

QCoro::Task<> openLibraryPath(QWidget *context, ProviderContainer &ref, QString path) {
  OpenOptions o;
  // Lets the await end after the push instead of lasting until the reader closes.
  o.waitReaderClosed = false;
  QCoro::Task<> opening = openPathAndRead(context, ref, std::move(path), o);
  co_await std::move(opening);
}

QCoro::Task<> openLibrarySeries(QWidget *context, ProviderContainer &ref, SeriesInfo series) {
  QCoro::Task<> opening = openSeries(context, ref, std::move(series));
  co_await std::move(opening);
}

QCoro::Task<> openLibraryImageFolder(QWidget *context, ProviderContainer &ref, QString folder) {
  QCoro::Task<> opening =
      openImageFolderAndView(std::make_shared<WidgetOpenScreens>(context, ref), ref, std::move(folder));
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
