/*
 * Opens a file as a book and follows the reader from one unit to the next. openPathAndRead()
 * checks the path, finds the kind and hands over to openByRow(), whose text route is
 * openReading(): it reads, asks what must be asked, and storeAndRead() writes the record and
 * pushes the screen. That screen's task yields an optional neighbour, which chainAfter() takes
 * through openNextUnit() back to openPathAndRead(). The view may go away during a wait, so
 * present() is asked again before more is shown. The provider container is held by reference or
 * pointer and must outlive the chain.
 */
#include "application/library/open_book.h"

#include "application/async/spawn.h"
#include "application/library/book_opens_as.h"
#include "application/library/book_records.h"
#include "application/library/open_book_steps.h"
#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/shell/failure_reasons.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/file_open.h"
#include "core/util/native_names.h"
#include "core/util/paths.h"
#include "core/util/startup_trace.h"
#include "data/local/formats/format_registry.h"
#include "data/local/formats/images/image_page_source.h"
#include "data/local/store/local_store.h"
#include "data/platform/gamepad_input.h"
#include "data/sync/sync_service.h"

#include <exception>

namespace parvel {

namespace open_steps {

void showFailure(const Screens &screens, BookKind kind, const std::exception &e) {
  // A view that has gone gets no message; the failure ends here either way.
  if (screens->present())
    screens->showMessage(trf(bookFormat(kind).openFailure.toString(),
                             {{QStringLiteral("err"), loggedFailureReason(u"open", e)}}));
}

bool refusedAsUnreachable(const Screens &screens, const QString &path) {
  if (!holdsForeignBytes(path))
    return false;
  if (screens->present())
    screens->showMessage(
        trf(QStringLiteral("이름이 UTF-8이 아니어서 열 수 없습니다. 이름을 바꾼 뒤 여세요: {name}"),
            {{QStringLiteral("name"), shownName(paths::fileName(path))}}));
  // True also when the view has gone and no message was shown: the caller must stop in both cases.
  return true;
}

bool refusedAsSpecial(const Screens &screens, const QString &path) {
  if (!isSpecialFile(path))
    return false;
  if (screens->present())
    screens->showMessage(specialFileRefusal(path));
  return true;
}

namespace {

QCoro::Task<> continueChain(Screens screens, ProviderContainer *ref, std::optional<FolderNeighbor> next) {
  QCoro::Task<> chain = openNextUnit(std::move(screens), *ref, std::move(next));
  co_await std::move(chain);
}

} // namespace

QCoro::Task<> chainAfter(Screens screens, ProviderContainer *ref,
                         QCoro::Task<std::optional<FolderNeighbor>> route) {
  std::optional<FolderNeighbor> next = co_await std::move(route);
  QCoro::Task<> chain = continueChain(screens, ref, std::move(next));
  co_await std::move(chain);
}

QCoro::Task<> imageChainAfter(Screens screens, ProviderContainer *ref,
                              QCoro::Task<std::optional<FolderNeighbor>> route) {
  std::optional<FolderNeighbor> next = co_await std::move(route);
  // Unlike in chainAfter(), the neighbour's jump is dropped, so openNextUnit() passes no starting
  // offset on to the next unit.
  if (next)
    next->jump.reset();
  QCoro::Task<> chain = continueChain(screens, ref, std::move(next));
  co_await std::move(chain);
}

void preloadGamepad(ProviderContainer &ref) {
  if (ref.read(readerSettingsProvider).state().gamepadInput)
    GamepadInput::preload();
}

Book knownOrNew(const std::optional<Book> &known, const Book &fresh, const QString &path) {
  if (!known)
    return fresh;
  // The stored record wins, so a reopened book keeps its fields. Only a missing author is filled
  // in from the fresh read, and the path becomes that of the file just opened.
  return known->copyWith(Instant::now(),
                         {.author = known->author ? known->author : fresh.author, .localPath = path});
}

QCoro::Task<> storeAndRead(Screens screens, ProviderContainer &ref, Book record, bool isNew, ReaderText text,
                           QString path, OpenOptions o) {
  LocalStore &store = *ref.read(localStoreProvider);
  const BookFormat &format = bookFormat(record.type);
  // The record goes in first; the mapping, the chapters and the series pointer below refer to it
  // by its hash.
  store.putBook(record);
  startup_trace::mark("open: stored");
  if (format.mapsFile)
    putFileMapping(store, path, record.hash, o.mapRootId, o.mapRelPath);
  // Built before text is moved into the screen request. It is used twice, for the background write
  // and for taking over from a sibling, and is empty for a format that stores no chapters.
  const ChapterList chapters = format.storesChapters ? chapterListOf(text.text.index) : ChapterList();
  // A long book has thousands of rows: they are written off this thread.
  if (format.storesChapters)
    store.putBookChaptersInBackground(record.hash, chapters);
  std::optional<QString> message;
  // Only a book that was not stored before may take over from a sibling; a known one is left with
  // what it has.
  if (isNew && format.carriesFromSibling)
    message = inheritFromVanishedSibling(store, record, chapters);
  if (format.pointsSeries)
    updateSeriesPointer(store, path, record.hash);
  if (std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider))
    sync->schedulePush();
  // Comes before the view is checked: the book is stored by now, so the library must be read anew
  // even if no reader will be shown.
  ref.invalidate(libraryProvider);
  if (!screens->present())
    co_return;
  if (message)
    screens->showMessage(*message);

  // record and text are moved out here, so nothing below may use them.
  QCoro::Task<std::optional<FolderNeighbor>> route = screens->pushScreen({.screen = format.screen,
                                                                          .book = std::move(record),
                                                                          .text = std::move(text),
                                                                          .initialOffset = o.initialOffset,
                                                                          .showChrome = o.showChrome});
  QCoro::Task<> chain = chainAfter(screens, &ref, std::move(route));
  // Awaiting keeps the caller until the screen has given its result and chainAfter() has acted on
  // it. Otherwise the task is handed to spawn() and this routine returns while the reader is still
  // up.
  if (o.waitReaderClosed)
    co_await std::move(chain);
  else
    spawn(std::move(chain));
}

// A QCoro task runs from the moment it is called, so rest is already under way; wait only decides
// whether the caller stays for its end.
QCoro::Task<> awaitOrAttach(QCoro::Task<> rest, bool wait) {
  if (wait)
    co_await std::move(rest);
  else
    spawn(std::move(rest));
}

QCoro::Task<> openReading(Screens screens, ProviderContainer &ref, BookKind kind, QString path,
                          OpenOptions o) {
  const BookFormat &format = bookFormat(kind);
  const FormatBackend &backend = formatBackend(kind);
  // Owns the spinner, so the early returns and a thrown error cannot leave it behind.
  std::unique_ptr<OpenScreens::Busy> busy;
  // C++ allows no co_await inside a catch handler, so the handler for a book without text only
  // sets this flag and the other route starts after the try.
  bool withoutText = false;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    preloadGamepad(ref);
    screens->prepareScreen(format.screen);
    startup_trace::mark("open: text asked for");
    // The read starts with this call and not at the await, which is why the task can be ready on
    // the very next line.
    QCoro::Task<OpenedReading> opening = backend.openText(path, std::nullopt, store.coversDir());
    // A book read while the window was made is there already: no spinner
    // flashes over the screen that shows it.
    const bool readAlready = opening.isReady();
    if (!readAlready)
      busy = screens->showBusy();
    std::optional<OpenedReading> read;
    try {
      read = co_await std::move(opening);
    } catch (...) {
      // A failure that came at once (a job can end before it is looked at)
      // shows the spinner every failure shows, so a view gone on it stays
      // silent as with any other.
      if (readAlready)
        busy = screens->showBusy();
      // Goes on to the outer handlers, which take the spinner down and choose between the message
      // and the route without text.
      throw;
    }
    OpenedReading opened = std::move(*read);
    // A read now that merely ended before it was looked at shows its spinner
    // too, so the open goes the one way whatever the threads did meanwhile
    // (the spinner goes in this same turn, before anything is painted).
    if (readAlready && !opened.readEarly)
      busy = screens->showBusy();
    startup_trace::mark("open: text loaded");
    if (!screens->present())
      co_return;
    // The spinner goes before a question or the reader appears.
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
      // No choice ends the open; nothing has been written to the store yet.
      if (!choice || !screens->present())
        co_return;
      // Picking the encoding already in use costs no second read. Another one replaces opened
      // whole, hash included, so the stored book is looked up only after this.
      if (*choice != opened.text.text.encoding) {
        QCoro::Task<OpenedReading> again = backend.openText(path, *choice, store.coversDir());
        opened = co_await std::move(again);
        if (!screens->present())
          co_return;
      }
    }

    const std::optional<Book> known = store.book(opened.text.text.hash);
    // For a known book its stored way of opening decides; for a new one, whether the read found
    // pictures only.
    if (format.original == BookOriginal::epubWeb &&
        (known ? bookOpensAs(store, kind, known->hash).screen == BookScreen::epubWeb : opened.picturesOnly)) {
      // Copied here because opened itself is moved away in the call below.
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
    // Down before the message, so the two do not stand together.
    busy.reset();
    showFailure(screens, kind, e);
  }
  if (withoutText && screens->present()) {
    QCoro::Task<> viewing = awaitOrAttach(openEpubWithoutText(screens, ref, path), o.waitReaderClosed);
    co_await std::move(viewing);
  }
}

} // namespace open_steps

namespace {

using namespace open_steps;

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

} // namespace

QCoro::Task<> openNextUnit(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref,
                           std::optional<FolderNeighbor> next) {
  if (!screens->present())
    co_return;
  // Comes before the test for a next unit, so the library is read anew at the end of a chain too.
  ref.invalidate(libraryProvider);
  if (!next)
    co_return;
  // Built afresh: the options of the unit just left do not carry over. The folder mapping comes
  // from the neighbour, and its jump becomes the starting offset.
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
  if (refusedAsSpecial(screens, path))
    co_return;
  // The caller's kind is taken as given; unlike openPathAndRead(), the path is not asked for one.
  QCoro::Task<> opening = openByRow(screens, ref, kind, path, options);
  co_await std::move(opening);
}

QCoro::Task<> openPathAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                              OpenOptions options) {
  if (!screens->present())
    co_return;
  if (refusedAsUnreachable(screens, path))
    co_return;
  if (refusedAsSpecial(screens, path))
    co_return;
  const std::optional<BookKind> kind = bookKindOfPath(path);
  if (!kind) {
    // A path with no book kind opens no screen from here: the request is left in a provider, and
    // this open ends.
    ref.set(explorerOpenRequestProvider, std::optional<QString>(path));
    co_return;
  }
  QCoro::Task<> opening = openByRow(screens, ref, *kind, path, options);
  co_await std::move(opening);
}

} // namespace parvel
