/*
 * Opens a PDF either as text in the reader or as rendered pages, and remembers the choice under
 * the record's hash once the chosen form has loaded. The entry by last mode hashes the file, finds
 * its record and picks one of the two. A PDF that turns out to have no text leads to a question,
 * whose answers go on to the pages or to recognition and then the written text file. Pages are
 * disposed here as long as no viewer has taken them over.
 */
#include "application/library/open_book.h"

#include "application/async/spawn.h"
#include "application/library/book_opens_as.h"
#include "application/library/book_records.h"
#include "application/library/open_book_steps.h"
#include "application/providers/app_providers.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/formats/format_registry.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

#include <cmath>
#include <exception>

namespace parvel {

using namespace open_steps;

namespace {

// A PDF without text: its pages, recognition into a text book, or nothing.
QCoro::Task<> offerScannedChoice(Screens screens, ProviderContainer &ref, QString path, QString message,
                                 int pages) {
  OpenChoice choice;
  choice.title = tr(QStringLiteral("스캔본 PDF"));
  // The page count stands in for the number of calls: a PDF of 120 pages is announced as about
  // 120.
  choice.text = trf(
      QStringLiteral("{msg}.\n원본 그대로 볼 수 있고(만화·잡지처럼 페이지 넘김), OCR(문자 인식)로 텍스트를 "
                     "뽑으면 읽어주기·검색·하이라이트를 쓸 수 있습니다. 클라우드 OCR 은 페이지당 "
                     "과금됩니다 (약 {pages}회 호출)."),
      {{QStringLiteral("msg"), message}, {QStringLiteral("pages"), pages}});
  // The closing action carries no answer, so it ends the same way as dismissing the dialog.
  choice.actions = {{tr(QStringLiteral("닫기")), std::nullopt, false},
                    {tr(QStringLiteral("OCR로 변환")), QStringLiteral("ocr"), false},
                    {tr(QStringLiteral("원본 보기")), QStringLiteral("view"), true}};
  QCoro::Task<std::optional<QString>> asking = screens->choose(std::move(choice));
  const std::optional<QString> answer = co_await std::move(asking);
  if (!answer || !screens->present())
    co_return;
  if (*answer == u"view") {
    // Neither record nor hash is passed, so the page view looks the record up by the hash that
    // loading the pages yields.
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
  // The written file goes through the general entry with default options, so its ending decides
  // how it opens.
  QCoro::Task<> reading = openPathAndRead(screens, ref, *written);
  co_await std::move(reading);
}

} // namespace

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

  // The hash comes first, so a moved file is still found. The path catches a file whose content
  // changed: if its hash went from A to B, nothing is stored under B, and the record kept at the
  // path under A is used.
  std::optional<Book> record = store.book(hash);
  if (!record)
    record = bookKeptAtPath(store, BookKind::pdf, path);
  // The mode is read under the record's own hash, which may differ from the one just computed.
  // Without a record the pages open.
  if (record && bookOpensAs(store, BookKind::pdf, record->hash).screen == BookScreen::textReader) {
    QCoro::Task<> reading = openPdfAndRead(screens, ref, path, *record, o);
    co_await std::move(reading);
    co_return;
  }
  // Of the options, just the waiting flag reaches the page view; an offset, a mapping or the bars
  // setting has no effect there.
  QCoro::Task<> viewing = openPdfPagesAndView(screens, ref, path, record, hash, o.waitReaderClosed);
  co_await std::move(viewing);
}

QCoro::Task<> openPdfAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                             Book book, OpenOptions o) {
  std::unique_ptr<OpenScreens::Busy> busy;
  // Carries the error out of its handler, because C++ does not allow co_await inside a catch block
  // and the question must be awaited.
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

    // The character count is taken from the text just loaded, since a record made by the page view
    // need not have it.
    Book record =
        book.copyWith(Instant::now(),
                      {.charCount = opened.text.text.text.size(), .localPath = path, .type = BookKind::pdf});
    store.putBook(record);
    // Reached after the text has loaded, so a scanned or unreadable PDF keeps its earlier mode.
    setBookOpensOn(store, BookKind::pdf, record.hash, BookScreen::textReader);
    // A page that is out of range or has a negative start leaves initialOffset alone. With starts
    // 0, 1800, -1, page 1 opens at 1800, while pages 2 and 3 change nothing. A valid page replaces
    // an offset the caller gave.
    if (o.pdfPage && *o.pdfPage >= 0 && *o.pdfPage < opened.pageStarts.size() &&
        opened.pageStarts[*o.pdfPage] >= 0)
      o.initialOffset = opened.pageStarts[*o.pdfPage];
    // The record was stored above, hence false where the EPUB steps pass whether the book is new.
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
  // Declared outside the try so that the catch can still dispose pages that no viewer owns.
  std::shared_ptr<ImagePageSource> pages;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    // The window's width in physical pixels.
    const WindowMetrics metrics = screens->windowMetrics();
    // Rounded rather than cut off: 411.4 logical pixels at a ratio of 2.625 make 1079.925, which
    // becomes 1080.
    const int width = int(std::lround(metrics.logicalWidth * metrics.devicePixelRatio));
    busy = screens->showBusy();
    // The caller's hash wins, then the record's; with neither, none is passed to the loader.
    std::optional<QString> use = hash;
    if (!use && book)
      use = book->hash;
    QCoro::Task<OpenedPages> opening =
        formatBackend(BookKind::pdf).openPages(path, {.width = width, .hash = use});
    OpenedPages opened = co_await std::move(opening);
    pages = std::move(opened.pages);
    // The request that would hand the pages to a viewer has not been built yet, so they are
    // disposed here; the same holds for the later test.
    if (!screens->present()) {
      pages->dispose();
      co_return;
    }
    busy.reset();

    // A record passed in is preferred to a lookup, which keeps one found by its path in use even
    // when the file's hash is now another.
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
    // From here `pages` is empty, as it was moved into the request, so a later error does not
    // dispose what the viewer now owns.
    QCoro::Task<> chain = imageChainAfter(screens, &ref, std::move(route));
    if (waitViewerClosed)
      co_await std::move(chain);
    else
      spawn(std::move(chain));
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("PDFVIEW FAIL %1\n%2"), errorText(e), path);
    busy.reset();
    // Still set when loading succeeded but a step before the push failed.
    if (pages)
      pages->dispose();
    showFailure(screens, BookKind::pdf, e);
  }
}

} // namespace parvel
