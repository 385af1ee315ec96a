#include "application/library/open_book.h"

#include "application/async/spawn.h"
#include "application/epub_web/epub_web_session.h"
#include "application/library/book_opens_as.h"
#include "application/library/book_records.h"
#include "application/providers/app_providers.h"
#include "application/reader/page_estimator.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/native_names.h"
#include "core/util/paths.h"
#include "core/util/startup_trace.h"
#include "data/local/formats/format_registry.h"
#include "data/local/formats/images/image_page_source.h"
#include "data/local/store/local_store.h"
#include "data/platform/gamepad_input.h"
#include "data/sync/sync_service.h"

#include <cmath>
#include <exception>

namespace parvel {

namespace {

using Screens = std::shared_ptr<OpenScreens>;

// openEpubWebView, also handing back what the web view was shown. With
// storeFirst the record is stored once the book could be unpacked, so a book
// that opens nowhere leaves none.
QCoro::Task<std::optional<QString>> viewEpubWeb(Screens screens, ProviderContainer &ref, QString path,
                                                Book book, ExtractedEpub *shown, bool storeFirst = false);

void showFailure(const Screens &screens, BookKind kind, const std::exception &e) {
  if (screens->present())
    screens->showMessage(
        trf(bookFormat(kind).openFailure.toString(), {{QStringLiteral("err"), errorText(e)}}));
}

// The loaders reach files through Qt's file classes, which cannot name bytes
// that are not UTF-8 (they would open whatever the lossy name reaches): such
// a path is refused in one line, as the explorer refuses it.
bool refusedAsUnreachable(const Screens &screens, const QString &path) {
  if (!holdsForeignBytes(path))
    return false;
  if (screens->present())
    screens->showMessage(
        trf(QStringLiteral("이름이 UTF-8이 아니어서 열 수 없습니다. 이름을 바꾼 뒤 여세요: {name}"),
            {{QStringLiteral("name"), shownName(paths::fileName(path))}}));
  return true;
}

QCoro::Task<> continueChain(Screens screens, ProviderContainer *ref, std::optional<FolderNeighbor> next) {
  QCoro::Task<> chain = openNextUnit(std::move(screens), *ref, std::move(next));
  co_await std::move(chain);
}

QCoro::Task<> chainAfter(Screens screens, ProviderContainer *ref,
                         QCoro::Task<std::optional<FolderNeighbor>> route) {
  std::optional<FolderNeighbor> next = co_await std::move(route);
  QCoro::Task<> chain = continueChain(screens, ref, std::move(next));
  co_await std::move(chain);
}

// The viewer that opens at the end switches the game pad on: its module
// loads while the book does, not on the GUI thread then.
void preloadGamepad(ProviderContainer &ref) {
  if (ref.read(readerSettingsProvider).state().gamepadInput)
    GamepadInput::preload();
}

// The stored record of an opened file at its path (an author it lacks taken
// from the file), or the file's own new record.
Book knownOrNew(const std::optional<Book> &known, const Book &fresh, const QString &path) {
  if (!known)
    return fresh;
  return known->copyWith(Instant::now(),
                         {.author = known->author ? known->author : fresh.author, .localPath = path});
}

// The common tail of the text-like kinds: the record and what its row of the
// format table keeps with it (file mapping, chapters, carry-over, series
// pointer), the push scheduling and the library refresh; then the reader,
// and the continue chain when it closes (awaited, or attached to the route).
QCoro::Task<> storeAndRead(Screens screens, ProviderContainer &ref, Book record, bool isNew, ReaderText text,
                           QString path, OpenOptions o) {
  LocalStore &store = *ref.read(localStoreProvider);
  const BookFormat &format = bookFormat(record.type);
  store.putBook(record);
  startup_trace::mark("open: stored");
  if (format.mapsFile)
    putFileMapping(store, path, record.hash, o.mapRootId, o.mapRelPath);
  const ChapterList chapters = format.storesChapters ? chapterListOf(text.text.index) : ChapterList();
  // A long book has thousands of rows: they are written off this thread.
  if (format.storesChapters)
    store.putBookChaptersInBackground(record.hash, chapters);
  std::optional<QString> message;
  if (isNew && format.carriesFromSibling)
    message = inheritFromVanishedSibling(store, record, chapters);
  if (format.pointsSeries)
    updateSeriesPointer(store, path, record.hash);
  if (std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider))
    sync->schedulePush();
  ref.invalidate(libraryProvider);
  if (!screens->present())
    co_return;
  if (message)
    screens->showMessage(*message);

  QCoro::Task<std::optional<FolderNeighbor>> route = screens->pushScreen({.screen = format.screen,
                                                                          .book = std::move(record),
                                                                          .text = std::move(text),
                                                                          .initialOffset = o.initialOffset,
                                                                          .showChrome = o.showChrome});
  QCoro::Task<> chain = chainAfter(screens, &ref, std::move(route));
  if (o.waitReaderClosed)
    co_await std::move(chain);
  else
    spawn(std::move(chain));
}

// An EPUB without extractable text has only its page layout: it is kept
// under the hash of the whole file and shown in the web view.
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

// Runs the rest of an open now, or attached to the screen it pushes.
QCoro::Task<> awaitOrAttach(QCoro::Task<> rest, bool wait) {
  if (wait)
    co_await std::move(rest);
  else
    spawn(std::move(rest));
}

// The web view for a book last read there; its text-view answer goes on to
// the reader with the text already extracted.
QCoro::Task<> openEpubWebFirst(Screens screens, ProviderContainer *ref, QString path, Book known,
                               bool storeFirst, OpenedReading opened, OpenOptions o) {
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
        const qint64 page = pageAtOffset(*at, opened.text.text.text.size(), pages->total, place->atEnd());
        if (page != pages->page)
          store.putPageCache(known.hash, page, pages->total);
      }
    if (answer != QStringView(kEpubModeText) && !unshown)
      co_return;
    // The reader opens at the place the web view was left.
    if (!o.initialOffset)
      o.initialOffset = at;
    const std::optional<Book> stored = store.book(opened.text.text.hash);
    Book record = knownOrNew(stored, opened.record, path);
    QCoro::Task<> reading =
        storeAndRead(screens, *ref, std::move(record), !stored, std::move(opened.text), path, o);
    co_await std::move(reading);
  } catch (const std::exception &e) {
    showFailure(screens, BookKind::epub, e);
  }
}

// A book read as text (a text file, an EPUB): its backend opens it behind
// the spinner. A row that asks first asks about a file that looks binary and
// an unsure encoding (and opens again with the choice); a book with a layout
// of its own last read there, or a new one of pictures only, shows there
// first; else the record goes to the shared tail.
QCoro::Task<> openReading(Screens screens, ProviderContainer &ref, BookKind kind, QString path,
                          OpenOptions o) {
  const BookFormat &format = bookFormat(kind);
  const FormatBackend &backend = formatBackend(kind);
  std::unique_ptr<OpenScreens::Busy> busy;
  bool withoutText = false;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    preloadGamepad(ref);
    screens->prepareScreen(format.screen);
    startup_trace::mark("open: text asked for");
    QCoro::Task<OpenedReading> opening = backend.openText(path, std::nullopt, store.coversDir());
    // A book read while the window was made is there already: no spinner
    // flashes over the screen that shows it.
    if (!opening.isReady())
      busy = screens->showBusy();
    OpenedReading opened = co_await std::move(opening);
    startup_trace::mark("open: text loaded");
    if (!screens->present())
      co_return;
    busy.reset();

    if (format.asksBeforeOpening && opened.text.text.looksBinary) {
      QCoro::Task<bool> asking = screens->confirmBinary(opened.record.title);
      const bool open = co_await std::move(asking);
      if (!open || !screens->present())
        co_return;
    }
    if (format.asksBeforeOpening && opened.text.text.needsEncodingChoice()) {
      QCoro::Task<std::optional<QString>> choosing = screens->chooseEncoding(opened.record, opened.text.text);
      const std::optional<QString> choice = co_await std::move(choosing);
      if (!choice || !screens->present())
        co_return;
      if (*choice != opened.text.text.encoding) {
        QCoro::Task<OpenedReading> again = backend.openText(path, *choice, store.coversDir());
        opened = co_await std::move(again);
        if (!screens->present())
          co_return;
      }
    }

    const std::optional<Book> known = store.book(opened.text.text.hash);
    if (format.original == BookOriginal::epubWeb &&
        (known ? bookOpensAs(store, kind, known->hash).screen == BookScreen::epubWeb : opened.picturesOnly)) {
      Book shownAs = known ? *known : opened.record;
      QCoro::Task<> web = awaitOrAttach(
          openEpubWebFirst(screens, &ref, path, std::move(shownAs), !known, std::move(opened), o),
          o.waitReaderClosed);
      co_await std::move(web);
      co_return;
    }

    Book record = knownOrNew(known, opened.record, path);
    QCoro::Task<> reading =
        storeAndRead(screens, ref, std::move(record), !known, std::move(opened.text), path, o);
    co_await std::move(reading);
  } catch (const EpubNoTextError &) {
    busy.reset();
    withoutText = true;
  } catch (const std::exception &e) {
    busy.reset();
    showFailure(screens, kind, e);
  }
  if (withoutText && screens->present()) {
    QCoro::Task<> viewing = awaitOrAttach(openEpubWithoutText(screens, ref, path), o.waitReaderClosed);
    co_await std::move(viewing);
  }
}

// The image books' chain: the neighbour opens with the bars shown, without
// a jump offset (the viewer sets none).
QCoro::Task<> imageChainAfter(Screens screens, ProviderContainer *ref,
                              QCoro::Task<std::optional<FolderNeighbor>> route) {
  std::optional<FolderNeighbor> next = co_await std::move(route);
  if (next)
    next->jump.reset();
  QCoro::Task<> chain = continueChain(screens, ref, std::move(next));
  co_await std::move(chain);
}

// The page screen: the one the image books' rows name (a PDF's pages show
// there too).
BookScreen pageScreen() {
  return bookFormat(BookKind::imageArchive).screen;
}

// An archive or a folder of images: the record under the pages' identity, a
// carried page position for a new one, the file mapping (archives), the
// series pointer; then the page screen over the source, and the chain.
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
    std::shared_ptr<ImagePageSource> pages = std::move(opened.pages);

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
    if (!screens->present())
      co_return;

    QCoro::Task<std::optional<FolderNeighbor>> route = screens->pushScreen(
        {.screen = format.screen, .book = record, .pages = std::move(pages), .showChrome = o.showChrome});
    QCoro::Task<> chain = imageChainAfter(screens, &ref, std::move(route));
    if (o.waitReaderClosed)
      co_await std::move(chain);
    else
      spawn(std::move(chain));
  } catch (const std::exception &e) {
    busy.reset();
    showFailure(screens, kind, e);
  }
}

// A PDF without text: its pages, recognition into a text book, or nothing.
QCoro::Task<> offerScannedChoice(Screens screens, ProviderContainer &ref, QString path, QString message,
                                 int pages) {
  OpenChoice choice;
  choice.title = tr(QStringLiteral("스캔본 PDF"));
  choice.text = trf(
      QStringLiteral("{msg}.\n원본 그대로 볼 수 있고(만화·잡지처럼 페이지 넘김), OCR(문자 인식)로 텍스트를 "
                     "뽑으면 읽어주기·검색·하이라이트를 쓸 수 있습니다. 클라우드 OCR 은 페이지당 "
                     "과금됩니다 (약 {pages}회 호출)."),
      {{QStringLiteral("msg"), message}, {QStringLiteral("pages"), pages}});
  choice.actions = {{tr(QStringLiteral("닫기")), std::nullopt, false},
                    {tr(QStringLiteral("OCR로 변환")), QStringLiteral("ocr"), false},
                    {tr(QStringLiteral("원본 보기")), QStringLiteral("view"), true}};
  QCoro::Task<std::optional<QString>> asking = screens->choose(std::move(choice));
  const std::optional<QString> answer = co_await std::move(asking);
  if (!answer || !screens->present())
    co_return;
  if (*answer == u"view") {
    QCoro::Task<> viewing = openPdfPagesAndView(screens, ref, path);
    co_await std::move(viewing);
    co_return;
  }
  if (*answer != u"ocr")
    co_return;
  OcrSource source;
  source.kind = OcrSourceKind::pdf;
  source.path = path;
  QCoro::Task<std::optional<QString>> running = screens->runOcr(std::move(source));
  const std::optional<QString> written = co_await std::move(running);
  if (!written || !screens->present())
    co_return;
  QCoro::Task<> reading = openPathAndRead(screens, ref, *written);
  co_await std::move(reading);
}

// The routine of the kind's screen: page books to the page screen; a PDF,
// which opens as text or as pages, by its last way; any other as text.
QCoro::Task<> openByRow(const Screens &screens, ProviderContainer &ref, BookKind kind, const QString &path,
                        const OpenOptions &o) {
  const BookFormat &format = bookFormat(kind);
  if (format.screen == BookScreen::imageViewer)
    return openImageBook(screens, ref, kind, path, o);
  if (format.original == BookOriginal::pdfPages)
    return openPdfByLastMode(screens, ref, path, o);
  return openReading(screens, ref, kind, path, o);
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
  const QString hash = book.hash;
  if (storeFirst) {
    store.putBook(book);
    ref.invalidate(libraryProvider);
  }
  setBookOpensOn(store, BookKind::epub, hash, BookScreen::epubWeb);
  if (shown)
    *shown = *epub;
  QCoro::Task<std::optional<QString>> route =
      screens->pushWebView({.screen = BookScreen::epubWeb, .book = std::move(book), .epub = std::move(epub)});
  std::optional<QString> result = co_await std::move(route);
  if (result == QStringView(kEpubModeText) && screens->present())
    setBookOpensOn(store, BookKind::epub, hash, BookScreen::textReader);
  if (screens->present())
    ref.invalidate(libraryProvider);
  co_return result;
}

} // namespace

QCoro::Task<std::optional<QString>> openEpubWebView(std::shared_ptr<OpenScreens> screens,
                                                    ProviderContainer &ref, QString path, Book book,
                                                    ExtractedEpub *shown) {
  QCoro::Task<std::optional<QString>> viewing =
      viewEpubWeb(std::move(screens), ref, std::move(path), std::move(book), shown);
  co_return co_await std::move(viewing);
}

QCoro::Task<> openNextUnit(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref,
                           std::optional<FolderNeighbor> next) {
  if (!screens->present())
    co_return;
  ref.invalidate(libraryProvider);
  if (!next)
    co_return;
  OpenOptions o;
  o.mapRootId = next->rootId;
  o.mapRelPath = next->relPath;
  o.showChrome = true;
  o.initialOffset = next->jump;
  QCoro::Task<> opening = openPathAndRead(screens, ref, next->path, o);
  co_await std::move(opening);
}

QCoro::Task<> openPathAs(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, BookKind kind,
                         QString path, OpenOptions options) {
  if (!screens->present())
    co_return;
  QCoro::Task<> opening = openByRow(screens, ref, kind, path, options);
  co_await std::move(opening);
}

QCoro::Task<> openPathAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                              OpenOptions options) {
  if (!screens->present())
    co_return;
  if (refusedAsUnreachable(screens, path))
    co_return;
  const std::optional<BookKind> kind = bookKindOfPath(path);
  if (!kind) {
    ref.set(explorerOpenRequestProvider, std::optional<QString>(path));
    co_return;
  }
  QCoro::Task<> opening = openByRow(screens, ref, *kind, path, options);
  co_await std::move(opening);
}

} // namespace parvel

namespace parvel {

QCoro::Task<> openArchiveAndView(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                                 OpenOptions options) {
  QCoro::Task<> opening = openImageBook(screens, ref, BookKind::imageArchive, path, options);
  co_await std::move(opening);
}

QCoro::Task<> openImageFolderAndView(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref,
                                     QString path, OpenOptions options) {
  if (refusedAsUnreachable(screens, path))
    co_return;
  // Image folders are never mapped below a library root.
  options.mapRootId.reset();
  options.mapRelPath.reset();
  QCoro::Task<> opening = openImageBook(screens, ref, folderBookKind(), path, options);
  co_await std::move(opening);
}

QCoro::Task<> openEpubAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                              OpenOptions options) {
  QCoro::Task<> opening = openReading(screens, ref, BookKind::epub, path, options);
  co_await std::move(opening);
}

QCoro::Task<> openPdfByLastMode(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                                OpenOptions o) {
  LocalStore &store = *ref.read(localStoreProvider);
  QString hash;
  try {
    // Before any spinner: hashing reads the file once, in a job.
    QCoro::Task<QString> hashing = wholeFileHash(path);
    hash = co_await std::move(hashing);
  } catch (const std::exception &e) {
    // An unreadable file ends in the failure line, not in the uncaught handler.
    showFailure(screens, BookKind::pdf, e);
    co_return;
  }
  if (!screens->present())
    co_return;

  std::optional<Book> record = store.book(hash);
  if (!record)
    record = legacyPdfBook(store, path);
  if (record && bookOpensAs(store, BookKind::pdf, record->hash).screen == BookScreen::textReader) {
    QCoro::Task<> reading = openPdfAndRead(screens, ref, path, *record, o);
    co_await std::move(reading);
    co_return;
  }
  QCoro::Task<> viewing = openPdfPagesAndView(screens, ref, path, record, hash, o.waitReaderClosed);
  co_await std::move(viewing);
}

QCoro::Task<> openPdfAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                             Book book, OpenOptions o) {
  std::unique_ptr<OpenScreens::Busy> busy;
  std::optional<PdfScannedError> scanned;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    busy = screens->showBusy();
    QCoro::Task<OpenedReading> opening =
        formatBackend(BookKind::pdf).openText(path, std::nullopt, std::nullopt);
    OpenedReading opened = co_await std::move(opening);
    if (!screens->present())
      co_return;
    busy.reset();

    Book record =
        book.copyWith(Instant::now(),
                      {.charCount = opened.text.text.text.size(), .localPath = path, .type = BookKind::pdf});
    store.putBook(record);
    setBookOpensOn(store, BookKind::pdf, record.hash, BookScreen::textReader);
    if (o.pdfPage && *o.pdfPage >= 0 && *o.pdfPage < opened.pageStarts.size() &&
        opened.pageStarts[*o.pdfPage] >= 0)
      o.initialOffset = opened.pageStarts[*o.pdfPage];
    QCoro::Task<> reading =
        storeAndRead(screens, ref, std::move(record), false, std::move(opened.text), path, o);
    co_await std::move(reading);
  } catch (const PdfScannedError &e) {
    busy.reset();
    scanned = e;
  } catch (const std::exception &e) {
    busy.reset();
    showFailure(screens, BookKind::pdf, e);
  }
  if (scanned && screens->present()) {
    QCoro::Task<> choosing = offerScannedChoice(screens, ref, path, scanned->message(), scanned->pages());
    co_await std::move(choosing);
  }
}

QCoro::Task<> openPdfPagesAndView(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                                  std::optional<Book> book, std::optional<QString> hash,
                                  bool waitViewerClosed) {
  std::unique_ptr<OpenScreens::Busy> busy;
  std::shared_ptr<ImagePageSource> pages;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    // The window's width in physical pixels.
    const WindowMetrics metrics = screens->windowMetrics();
    const int width = int(std::lround(metrics.logicalWidth * metrics.devicePixelRatio));
    busy = screens->showBusy();
    std::optional<QString> use = hash;
    if (!use && book)
      use = book->hash;
    QCoro::Task<OpenedPages> opening =
        formatBackend(BookKind::pdf).openPages(path, {.width = width, .hash = use});
    OpenedPages opened = co_await std::move(opening);
    pages = std::move(opened.pages);
    if (!screens->present()) {
      pages->dispose();
      co_return;
    }
    busy.reset();

    std::optional<Book> known = book ? book : store.book(opened.record.hash);
    const Book record =
        known ? known->copyWith(Instant::now(), {.localPath = path, .type = BookKind::pdf}) : opened.record;
    store.putBook(record);
    setBookOpensOn(store, BookKind::pdf, record.hash, pageScreen());
    if (std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider))
      sync->schedulePush();
    ref.invalidate(libraryProvider);
    if (!screens->present()) {
      pages->dispose();
      co_return;
    }

    // The viewer may close with a neighbouring file of the folder: it opens
    // next, as after an image book.
    QCoro::Task<std::optional<FolderNeighbor>> route =
        screens->pushScreen({.screen = pageScreen(), .book = record, .pages = std::move(pages)});
    QCoro::Task<> chain = imageChainAfter(screens, &ref, std::move(route));
    if (waitViewerClosed)
      co_await std::move(chain);
    else
      spawn(std::move(chain));
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("PDFVIEW FAIL %1\n%2"), errorText(e), path);
    busy.reset();
    if (pages)
      pages->dispose();
    showFailure(screens, BookKind::pdf, e);
  }
}

} // namespace parvel
