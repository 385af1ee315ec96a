/*
 * Opens image archives and image folders as books in the page screen. One shared routine loads the
 * pages, stores the record with what the format table asks for, and pushes the screen; the two
 * entries differ in their refusal test and in whether a file mapping can be recorded. What follows
 * the screen's closing is left to a chained task, which the caller can wait for or let run on its
 * own.
 */
#include "application/library/open_book.h"

#include "application/async/spawn.h"
#include "application/library/book_records.h"
#include "application/library/open_book_steps.h"
#include "application/providers/app_providers.h"
#include "data/local/formats/format_registry.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

#include <exception>

namespace parvel {

namespace open_steps {

// PDF pages use this too, so they follow whatever screen the format table gives image archives.
BookScreen pageScreen() {
  return bookFormat(BookKind::imageArchive).screen;
}

QCoro::Task<> openImageBook(Screens screens, ProviderContainer &ref, BookKind kind, QString path,
                            OpenOptions o) {
  const BookFormat &format = bookFormat(kind);
  std::unique_ptr<OpenScreens::Busy> busy;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    busy = screens->showBusy();
    preloadGamepad(ref);
    QCoro::Task<OpenedPages> opening = formatBackend(kind).openPages(path, {});
    OpenedPages opened = co_await std::move(opening);
    if (!screens->present())
      co_return;
    busy.reset();
    const Book &fresh = opened.record;
    // Moves just the pages out; `fresh` refers into `opened`, whose record and names are still
    // read below.
    std::shared_ptr<ImagePageSource> pages = std::move(opened.pages);

    // Must be read before putBook, or every book would look known and a new one would not take
    // over an older position. On a second open `known` is set, so the path and time are refreshed
    // and nothing is inherited.
    const std::optional<Book> known = store.book(fresh.hash);
    const Book record = known ? known->copyWith(Instant::now(), {.localPath = fresh.localPath}) : fresh;
    store.putBook(record);
    std::optional<QString> message;
    if (!known)
      message = inheritImageProgress(store, record, opened.names);
    if (message && screens->present())
      screens->showMessage(*message);
    if (format.mapsFile)
      putFileMapping(store, record.localPath, record.hash, o.mapRootId, o.mapRelPath);
    if (format.pointsSeries)
      updateSeriesPointer(store, record.localPath, record.hash);
    if (std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider))
      sync->schedulePush();
    ref.invalidate(libraryProvider);
    // Leaving here drops the screen but keeps the records written above.
    if (!screens->present())
      co_return;

    QCoro::Task<std::optional<FolderNeighbor>> route = screens->pushScreen(
        {.screen = format.screen, .book = record, .pages = std::move(pages), .showChrome = o.showChrome});
    QCoro::Task<> chain = imageChainAfter(screens, &ref, std::move(route));
    // When awaited, an error from the chain lands in the catch below; a spawned chain runs on
    // after this function has returned, beyond that catch.
    if (o.waitReaderClosed)
      co_await std::move(chain);
    else
      spawn(std::move(chain));
  } catch (const std::exception &e) {
    busy.reset();
    showFailure(screens, kind, e);
  }
}

} // namespace open_steps

QCoro::Task<> openArchiveAndView(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                                 OpenOptions options) {
  // A refused path ends here, before the spinner and before any record is written.
  if (open_steps::refusedAsSpecial(screens, path))
    co_return;
  QCoro::Task<> opening = open_steps::openImageBook(screens, ref, BookKind::imageArchive, path, options);
  co_await std::move(opening);
}

QCoro::Task<> openImageFolderAndView(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref,
                                     QString path, OpenOptions options) {
  if (open_steps::refusedAsUnreachable(screens, path))
    co_return;
  // Image folders are never mapped below a library root.
  options.mapRootId.reset();
  options.mapRelPath.reset();
  QCoro::Task<> opening = open_steps::openImageBook(screens, ref, folderBookKind(), path, options);
  co_await std::move(opening);
}

} // namespace parvel
