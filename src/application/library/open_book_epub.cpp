/*
 * Shows an EPUB in its own page layout and moves between that view and the text reader at one
 * reading place. The file's hash finds the record, the layout is unpacked behind the spinner, and
 * the web view's answer decides whether text reading follows. A new book's record is written after
 * its layout has been unpacked, so a failed unpacking leaves none behind from that step. After a
 * wait, the code tests that the calling view is still there before it goes on to the store or the
 * next screen.
 */
#include "application/library/open_book.h"

#include "application/epub_web/epub_web_session.h"
#include "application/library/book_opens_as.h"
#include "application/library/open_book_steps.h"
#include "application/providers/app_providers.h"
#include "application/reader/page_estimator.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/formats/format_registry.h"
#include "data/local/store/local_store.h"

#include <exception>

namespace parvel {

namespace open_steps {

// Goes from the file's hash straight to the web view, with no text loaded, so a new record gets
// its title from the file name and has no character count set here.
QCoro::Task<> openEpubWithoutText(Screens screens, ProviderContainer &ref, QString path) {
  Book record;
  bool known = false;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    QCoro::Task<QString> hashing = wholeFileHash(path);
    const QString hash = co_await std::move(hashing);
    if (!screens->present())
      co_return;
    if (const std::optional<Book> stored = store.book(hash)) {
      // The lookup is by hash, so a file that was moved or renamed keeps its record and just gets
      // the new path.
      record = stored->copyWith(Instant::now(), {.localPath = path});
      known = true;
    } else {
      record.hash = hash;
      record.title = fileNameTitle(path);
      record.localPath = path;
      record.encoding = QStringLiteral("epub");
      record.type = BookKind::epub;
      record.updatedAt = Instant::now();
    }
    // A known book's new path is saved at once. A new record waits: `!known` is passed on as
    // storeFirst, and viewEpubWeb writes it once the layout is unpacked.
    if (known)
      store.putBook(record);
  } catch (const std::exception &e) {
    showFailure(screens, BookKind::epub, e);
    co_return;
  }
  if (known)
    ref.invalidate(libraryProvider);
  QCoro::Task<std::optional<QString>> viewing =
      viewEpubWeb(screens, ref, path, std::move(record), nullptr, !known);
  co_await std::move(viewing);
}

// Runs the web view first while the loaded text waits in `opened`, which lets the place left in
// the layout be turned into a text offset without loading the text again.
QCoro::Task<> openEpubWebFirst(Screens screens, ProviderContainer *ref, QString path, Book known,
                               bool storeFirst, OpenedReading opened, OpenOptions o) {
  // Filled by viewEpubWeb just before the push; an empty folder afterwards therefore means that
  // the layout was not shown.
  ExtractedEpub shown;
  QCoro::Task<std::optional<QString>> viewing = viewEpubWeb(screens, *ref, path, known, &shown, storeFirst);
  const std::optional<QString> answer = co_await std::move(viewing);
  // A new book whose layout cannot be shown is read as text instead.
  const bool unshown = storeFirst && shown.folder.isEmpty();
  if (!screens->present())
    co_return;
  try {
    LocalStore &store = *ref->read(localStoreProvider);
    // The place the web view was left, as an offset of the text: the
    // book's progress (and the reader, when it opens) follow it.
    const std::optional<ReadingProgress> place = store.progress(known.hash);
    const std::optional<qint64> at =
        textOffsetOfWebPlace(shown, place, opened.text.documentStarts, opened.text.text.text.size());
    // Written before the decision below, so progress follows the web view even when no text reader
    // opens. An unchanged offset causes no write.
    if (at && place && place->charOffset != *at) {
      ReadingProgress moved = *place;
      moved.charOffset = *at;
      store.putProgress(moved);
    }
    // The page the library shows beside the percentage follows the same
    // place, counted in the pages the text reader last showed.
    if (at && place)
      if (const std::optional<PageCacheEntry> pages = store.pageCache(known.hash);
          pages && pages->total >= 1) {
        // The total stays as the text reader left it; just the page within it is worked out again.
        const qint64 page = pageAtOffset(*at, opened.text.text.text.size(), pages->total, place->atEnd());
        if (page != pages->page)
          store.putPageCache(known.hash, page, pages->total);
      }
    // Text follows on the "text" answer or for a new book without a layout. If unpacking a new
    // book fails, the answer is none but `unshown` is true, so reading goes on; a known book with
    // the same failure stops here.
    if (answer != QStringView(kEpubModeText) && !unshown)
      co_return;
    // The reader opens at the place the web view was left.
    if (!o.initialOffset)
      o.initialOffset = at;
    // Looked up again because the web view may have stored the book meanwhile. After a failed
    // layout a new book is still absent, and `!stored` tells storeAndRead so.
    const std::optional<Book> stored = store.book(opened.text.text.hash);
    Book record = knownOrNew(stored, opened.record, path);
    QCoro::Task<> reading =
        storeAndRead(screens, *ref, std::move(record), !stored, std::move(opened.text), path, o);
    co_await std::move(reading);
  } catch (const std::exception &e) {
    showFailure(screens, BookKind::epub, e);
  }
}

QCoro::Task<std::optional<QString>> viewEpubWeb(Screens screens, ProviderContainer &ref, QString path,
                                                Book book, ExtractedEpub *shown, bool storeFirst) {
  if (!screens->present())
    co_return std::nullopt;
  std::unique_ptr<OpenScreens::Busy> busy;
  std::optional<ExtractedEpub> epub;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    busy = screens->showBusy();
    // The web view shows an EPUB's own layout, whatever the record says.
    QCoro::Task<ExtractedEpub> extracting =
        formatBackend(BookKind::epub).openLayout(path, store.cacheDir(), book.hash);
    epub = co_await std::move(extracting);
  } catch (const std::exception &e) {
    // The spinner closes before the message appears. Returning here also skips the record and the
    // mode, so both stay as they were.
    busy.reset();
    if (screens->present())
      screens->showMessage(trf(QStringLiteral("epub 원본 보기를 열지 못했습니다: {err}"),
                               {{QStringLiteral("err"), errorText(e)}}));
    co_return std::nullopt;
  }
  if (!screens->present())
    co_return std::nullopt;
  busy.reset();
  LocalStore &store = *ref.read(localStoreProvider);
  // Copied now because `book` is moved into the request below, while the hash is needed again
  // after the view closes.
  const QString hash = book.hash;
  if (storeFirst) {
    store.putBook(book);
    ref.invalidate(libraryProvider);
  }
  setBookOpensOn(store, BookKind::epub, hash, BookScreen::epubWeb);
  // The caller's copy has to be taken before `epub` is moved into the request.
  if (shown)
    *shown = *epub;
  QCoro::Task<std::optional<QString>> route =
      screens->pushWebView({.screen = BookScreen::epubWeb, .book = std::move(book), .epub = std::move(epub)});
  std::optional<QString> result = co_await std::move(route);
  // An empty result compares unequal to "text", so a plain close keeps the web mode set above.
  if (result == QStringView(kEpubModeText) && screens->present())
    setBookOpensOn(store, BookKind::epub, hash, BookScreen::textReader);
  if (screens->present())
    ref.invalidate(libraryProvider);
  co_return result;
}

} // namespace open_steps

QCoro::Task<std::optional<QString>> openEpubWebView(std::shared_ptr<OpenScreens> screens,
                                                    ProviderContainer &ref, QString path, Book book,
                                                    ExtractedEpub *shown) {
  QCoro::Task<std::optional<QString>> viewing =
      open_steps::viewEpubWeb(std::move(screens), ref, std::move(path), std::move(book), shown);
  co_return co_await std::move(viewing);
}

QCoro::Task<> openEpubAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                              OpenOptions options) {
  QCoro::Task<> opening = open_steps::openReading(screens, ref, BookKind::epub, path, options);
  co_await std::move(opening);
}

} // namespace parvel
