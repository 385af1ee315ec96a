#include "application/library/open_library.h"

#include "application/async/spawn.h"
#include "application/library/book_opens_as.h"
#include "application/library/book_records.h"
#include "application/providers/app_providers.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/path_policy.h"
#include "core/util/paths.h"
#include "data/local/files/library_scanner.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

#include <QDir>
#include <QFile>

#include <exception>

namespace parvel {

namespace {

using Screens = std::shared_ptr<OpenScreens>;

void notOnThisMachine(const Screens &screens) {
  if (!screens->present())
    return;
  screens->clearMessages();
  screens->showMessage(
      tr(QStringLiteral("이 기기에 파일이 없고 클라우드에도 올라가 있지 않습니다. 원본 기기에서 ⋮ → "
                        "클라우드에 올리기 후 받을 수 있습니다.")));
}

// Runs the caller's refresh when the series open ends, however it ends.
struct AtEnd {
  std::function<void()> fn;
  ~AtEnd() {
    if (fn)
      guarded(fn);
  }
};

// Writes the bytes into a new file (never over an existing one).
void writeNewFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
    throw AppError(f.errorString());
  if (f.write(bytes) != bytes.size() || !f.flush()) {
    const QString why = f.errorString();
    f.close();
    throw AppError(why);
  }
  f.close();
}

QCoro::Task<> readStoredText(Screens screens, ProviderContainer &ref, Book book) {
  // The reader loads the file itself: no spinner, questions or chapters here.
  BookScreenRequest request;
  request.screen = bookFormat(book.type).screen;
  request.book = std::move(book);
  QCoro::Task<std::optional<FolderNeighbor>> route = screens->pushScreen(std::move(request));
  std::optional<FolderNeighbor> next = co_await std::move(route);
  QCoro::Task<> chain = openNextUnit(screens, ref, next);
  co_await std::move(chain);
}

} // namespace

QCoro::Task<std::optional<Book>> downloadCloudBook(Screens screens, ProviderContainer &ref, Book book) {
  const std::optional<QString> ending = downloadEnding(book.type);
  if (!ending) {
    notOnThisMachine(screens);
    co_return std::nullopt;
  }
  QCoro::Task<bool> asking =
      screens->confirmAction(tr(QStringLiteral("클라우드에서 받기")),
                             trf(QStringLiteral("\"{title}\" 파일을 이 기기로 내려받아 엽니다."),
                                 {{QStringLiteral("title"), book.title}}),
                             tr(QStringLiteral("받기")));
  const bool yes = co_await std::move(asking);
  if (!yes || !screens->present())
    co_return std::nullopt;

  std::unique_ptr<OpenScreens::Busy> busy;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    const std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider);
    if (!sync) // the application always has one; only a test may not
      throw AppError(QStringLiteral("no sync service"));
    busy = screens->showBusy();
    QCoro::Task<QByteArray> downloading = sync->downloadBookBytes(book.hash);
    const QByteArray bytes = co_await std::move(downloading);
    const QString folder = store.downloadsDir();
    QDir().mkpath(folder); // a folder that cannot be made fails the write below
    const QString path = freeDownloadPath(folder, downloadBaseName(book.title), *ending);
    writeNewFile(path, bytes);
    Book stored = book.copyWith(Instant::now(), {.localPath = path});
    store.putBook(stored);
    busy.reset();
    if (screens->present())
      screens->showMessage(trf(QStringLiteral("받기 완료 — {path}"), {{QStringLiteral("path"), path}}));
    co_return stored;
  } catch (const std::exception &e) {
    busy.reset();
    if (screens->present())
      screens->showMessage(trf(QStringLiteral("받기 실패: {err}"), {{QStringLiteral("err"), errorText(e)}}));
  }
  co_return std::nullopt;
}

QCoro::Task<> openBookFromLibrary(Screens screens, ProviderContainer &ref, Book book) {
  if (!screens->present())
    co_return;
  LocalStore &store = *ref.read(localStoreProvider);
  if (book.localPath.isEmpty()) {
    if (const std::optional<QString> mapped = store.mappedPathForHash(book.hash)) {
      book = book.copyWith(Instant::now(), {.localPath = *mapped});
      store.putBook(book);
    } else {
      // A folder of images cannot come from the service; a file that was
      // never uploaded neither.
      if (!downloadEnding(book.type) || !book.storagePath) {
        notOnThisMachine(screens);
        co_return;
      }
      QCoro::Task<std::optional<Book>> downloading = downloadCloudBook(screens, ref, book);
      const std::optional<Book> downloaded = co_await std::move(downloading);
      if (!downloaded || !screens->present())
        co_return;
      book = *downloaded;
    }
    ref.invalidate(libraryProvider);
  }

  const QString path = book.localPath;
  const BookFormat &format = bookFormat(book.type);
  if (format.original == BookOriginal::pdfPages) {
    // The record is known: no hashing, its stored way.
    if (bookOpensAs(store, book.type, book.hash).screen == BookScreen::textReader) {
      QCoro::Task<> opening = openPdfAndRead(screens, ref, path, book);
      co_await std::move(opening);
    } else {
      QCoro::Task<> opening = openPdfPagesAndView(screens, ref, path, book);
      co_await std::move(opening);
    }
    co_return;
  }
  // Page books, and books with a layout of their own (their last way is
  // looked up once they are open); a plain text is loaded by the reader.
  if (format.screen == BookScreen::imageViewer || format.original != BookOriginal::none) {
    QCoro::Task<> opening = openPathAs(screens, ref, book.type, path);
    co_await std::move(opening);
    co_return;
  }
  QCoro::Task<> reading = readStoredText(screens, ref, std::move(book));
  co_await std::move(reading);
}

QCoro::Task<> openSeries(Screens screens, ProviderContainer &ref, SeriesInfo series,
                         std::function<void()> onChanged) {
  const AtEnd refresh{std::move(onChanged)};
  if (!series.linked()) {
    if (screens->present())
      screens->showMessage(
          tr(QStringLiteral("이 기기에 폴더가 없습니다 — 시리즈 메뉴(⋮)에서 폴더를 연결하세요")));
    co_return;
  }
  QStringList units;
  try {
    QCoro::Task<QStringList> scanning = scanSeriesUnits(*series.dirPath);
    units = co_await std::move(scanning);
  } catch (const std::exception &) {
    units.clear(); // a folder that cannot be listed holds nothing to open
  }
  if (!screens->present())
    co_return;
  if (units.isEmpty()) {
    screens->showMessage(
        tr(QStringLiteral("시리즈 폴더에 열 수 있는 파일이 없습니다 (폴더 이동/삭제 여부 확인)")));
    co_return;
  }

  // The unit last read by its path, else by its name (any letter case: it
  // only picks a unit), else the first.
  qsizetype target = -1;
  if (series.lastUnitPath)
    for (qsizetype i = 0; i < units.size() && target < 0; ++i)
      if (path_policy::pathsEqual(units[i], *series.lastUnitPath))
        target = i;
  if (target < 0 && series.lastUnitName && !series.lastUnitName->isEmpty())
    for (qsizetype i = 0; i < units.size() && target < 0; ++i)
      if (paths::fileName(units[i]).compare(*series.lastUnitName, Qt::CaseInsensitive) == 0)
        target = i;
  if (target < 0)
    target = 0;

  LocalStore &store = *ref.read(localStoreProvider);
  store.updateSeriesState(
      series.id, {.unitCount = units.size(), .lastUnitPath = units[target], .lastUnitIndex = target});
  if (!screens->present())
    co_return;
  QCoro::Task<> opening = openPathAndRead(screens, ref, units[target]);
  co_await std::move(opening);
}

} // namespace parvel
