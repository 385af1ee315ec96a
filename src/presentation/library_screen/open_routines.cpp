#include "presentation/library_screen/open_routines.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "core/i18n/tr.h"
#include "core/text/inherit_position.h"
#include "core/util/errors.h"
#include "core/util/natural_order.h"
#include "core/util/path_policy.h"
#include "core/util/paths.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/text/file_loader.h"
#include "data/local/files/library_scanner.h"
#include "data/local/store/local_store.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/pdf/pdf_text_loader.h"
#include "data/sync/sync_service.h"
#include "presentation/library_screen/home_stand_ins.h"
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/reader_screen.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <cmath>
#include <exception>
#include <vector>

namespace parvel {

namespace {

using Context = QPointer<QWidget>;

// The spinner of a loader: shown without waiting, closed through its own
// handle (never by popping whatever is on top: a second launch may have
// pushed a screen meanwhile).
std::optional<BusyDialog> showSpinner(QWidget *context) {
  std::optional<BusyDialog> spinner;
  spinner.emplace(context->window(), QString());
  return spinner;
}

void closeSpinner(std::optional<BusyDialog> &spinner) {
  if (spinner)
    spinner->close();
}

ChapterList chaptersOf(const OpenedText &text) {
  ChapterList out;
  out.reserve(text.index.chapters.size());
  for (const ChapterMark &m : text.index.chapters)
    out.append({m.offset, m.title});
  return out;
}

void schedulePush(ProviderContainer &ref) {
  if (std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider))
    sync->schedulePush();
}

// Records where the file lies below its library root; a failure costs only
// the mapping.
void putFileMapping(LocalStore &store, const QString &path, const QString &hash, const OpenOptions &o) {
  if (!o.mapRootId)
    return;
  try {
    const QFileInfo info(path);
    if (!info.exists())
      return;
    FileMapping m;
    m.rootId = *o.mapRootId;
    m.relPath = o.mapRelPath.value_or(QString());
    m.size = info.size();
    m.mtimeMs = info.lastModified().toMSecsSinceEpoch();
    m.bookHash = hash;
    store.putFileMapping(m);
  } catch (const std::exception &) {
  }
}

QCoro::Task<> continueChain(Context ctx, ProviderContainer *ref, std::optional<FolderNeighbor> next) {
  if (!ctx)
    co_return;
  ref->invalidate(libraryProvider);
  if (!next)
    co_return;
  OpenOptions o;
  o.mapRootId = next->rootId;
  o.mapRelPath = next->relPath;
  o.showChrome = true;
  o.initialOffset = next->jump;
  QCoro::Task<> opening = openPathAndRead(ctx, *ref, next->path, o);
  co_await std::move(opening);
}

QCoro::Task<> chainAfter(Context ctx, ProviderContainer *ref,
                         QCoro::Task<std::optional<FolderNeighbor>> route) {
  std::optional<FolderNeighbor> next = co_await std::move(route);
  QCoro::Task<> chain = continueChain(ctx, ref, std::move(next));
  co_await std::move(chain);
}

// Pushes the screen and runs the continue chain when it closes: awaited, or
// attached to the route.
QCoro::Task<> pushAndContinue(Context ctx, ProviderContainer &ref, Page *screen, bool wait) {
  Navigator *nav = navigatorOf(ctx);
  if (!nav) {
    delete screen;
    co_return;
  }
  QCoro::Task<std::optional<FolderNeighbor>> route = nav->push<FolderNeighbor>(screen);
  QCoro::Task<> chain = chainAfter(ctx, &ref, std::move(route));
  if (wait)
    co_await std::move(chain);
  else
    spawn(std::move(chain));
}

void showFailure(const Context &ctx, const QString &source, const std::exception &e) {
  if (ctx)
    showSnackBar(ctx, trf(source, {{QStringLiteral("err"), errorText(e)}}));
}

// The common tail of the text-like routines: record, mapping, chapters,
// carry-over, series pointer, push scheduling and the library refresh.
// Answers the carry-over message.
struct Stored {
  Book record;
  std::optional<QString> message;
};

Stored storeTextRecord(LocalStore &store, ProviderContainer &ref, Book record, bool isNew,
                       const OpenedText &text, const QString &path, const OpenOptions &o) {
  store.putBook(record);
  putFileMapping(store, path, record.hash, o);
  const ChapterList chapters = chaptersOf(text);
  store.putBookChapters(record.hash, chapters);
  Stored out{std::move(record), std::nullopt};
  if (isNew)
    out.message = inheritFromVanishedSibling(store, out.record, chapters);
  updateSeriesPointer(store, path, out.record.hash);
  schedulePush(ref);
  ref.invalidate(libraryProvider);
  return out;
}

QCoro::Task<> openTextAndRead(Context ctx, ProviderContainer &ref, QString path, OpenOptions o) {
  std::optional<BusyDialog> spinner;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    const FileLoader loader = ref.read(fileLoaderProvider);
    spinner = showSpinner(ctx);
    QCoro::Task<OpenResult> opening = loader.open(path);
    OpenResult opened = co_await std::move(opening);
    if (!ctx)
      co_return;
    closeSpinner(spinner);

    if (opened.text.looksBinary) {
      QCoro::Task<bool> asking = confirm(
          ctx->window(), parvel::tr(QStringLiteral("평문 텍스트가 아닌 것 같습니다")),
          trf(QStringLiteral("{title}\n\n이 파일은 이미지·압축·실행 파일 등 이진 데이터로 보입니다. 그래도 "
                             "텍스트로 열까요? (깨진 글자로 표시될 수 있습니다)"),
              {{QStringLiteral("title"), opened.suggestedTitle()}}),
          parvel::tr(QStringLiteral("열기")));
      const bool open = co_await std::move(asking);
      if (!open || !ctx)
        co_return;
    }

    if (opened.text.needsEncodingChoice()) {
      auto *panel = new EncodingPanel(ref, opened.toBook(), opened.text);
      QCoro::Task<std::optional<QString>> choosing = showReaderSheet<QString>(ctx, ref, panel);
      const std::optional<QString> choice = co_await std::move(choosing);
      if (!choice || !ctx)
        co_return;
      if (*choice != opened.text.encoding) {
        QCoro::Task<OpenResult> again = loader.open(path, *choice);
        opened = co_await std::move(again);
        if (!ctx)
          co_return;
      }
    }

    const std::optional<Book> known = store.book(opened.text.hash);
    Book record = known ? known->copyWith(Instant::now(), {.localPath = path}) : opened.toBook();
    Stored stored = storeTextRecord(store, ref, std::move(record), !known, opened.text, path, o);
    if (!ctx)
      co_return;
    if (stored.message)
      showSnackBar(ctx, *stored.message);

    auto *screen = new ReaderScreen(ref, stored.record, ReaderText{std::move(opened.text), {}, {}},
                                    o.initialOffset, o.showChrome);
    QCoro::Task<> reading = pushAndContinue(ctx, ref, screen, o.waitReaderClosed);
    co_await std::move(reading);
  } catch (const std::exception &e) {
    closeSpinner(spinner);
    showFailure(ctx, QStringLiteral("파일을 열지 못했습니다: {err}"), e);
  }
}

bool endsWithAny(const QString &lowerPath, std::initializer_list<const char *> endings) {
  for (const char *e : endings)
    if (lowerPath.endsWith(QLatin1String(e)))
      return true;
  return false;
}

QCoro::Task<> openImageStandIn(Context ctx, QString path, QString title, QString kind, bool wait) {
  Navigator *nav = navigatorOf(ctx);
  if (!nav)
    co_return;
  QCoro::Task<std::optional<FolderNeighbor>> route =
      nav->push<FolderNeighbor>(new ImageBookStandIn(std::move(title), std::move(kind), std::move(path)));
  if (wait)
    co_await std::move(route);
  else
    spawn(std::move(route));
}

} // namespace

Navigator *navigatorOf(QWidget *view) {
  for (QWidget *w = view; w; w = w->parentWidget())
    if (auto *nav = qobject_cast<Navigator *>(w))
      return nav;
  return nullptr;
}

QCoro::Task<> openPathAndRead(QWidget *context, ProviderContainer &ref, QString path, OpenOptions options) {
  const Context ctx(context);
  if (!ctx)
    co_return;
  if (QFileInfo(path).isDir()) {
    if (folderContainsImage(path)) {
      QCoro::Task<> viewing = openImageFolderAndView(ctx, ref, path, options);
      co_await std::move(viewing);
    } else {
      ref.set(explorerOpenRequestProvider, std::optional<QString>(path));
    }
    co_return;
  }
  // Endings are told apart in any letter case.
  const QString lower = path.toLower();
  QCoro::Task<> opening = endsWithAny(lower, {".zip", ".cbz"}) ? openArchiveAndView(ctx, ref, path, options)
                          : endsWithAny(lower, {".pdf"})       ? openPdfByLastMode(ctx, ref, path, options)
                          : endsWithAny(lower, {".epub"})      ? openEpubAndRead(ctx, ref, path, options)
                                                               : openTextAndRead(ctx, ref, path, options);
  co_await std::move(opening);
}

QCoro::Task<> openEpubAndRead(QWidget *context, ProviderContainer &ref, QString path, OpenOptions o) {
  const Context ctx(context);
  if (!ctx)
    co_return;
  std::optional<BusyDialog> spinner;
  try {
    LocalStore &store = *ref.read(localStoreProvider);
    spinner = showSpinner(ctx);
    const EpubLoader loader;
    QCoro::Task<EpubOpenResult> opening = loader.open(path, store.coversDir());
    EpubOpenResult opened = co_await std::move(opening);
    if (!ctx)
      co_return;
    closeSpinner(spinner);

    const std::optional<Book> known = store.book(opened.text.hash);
    Book record = opened.toBook();
    if (known)
      record = known->copyWith(Instant::now(),
                               {.author = known->author ? known->author : opened.author, .localPath = path});
    Stored stored = storeTextRecord(store, ref, std::move(record), !known, opened.text, path, o);
    if (!ctx)
      co_return;
    if (stored.message)
      showSnackBar(ctx, *stored.message);

    auto *screen = new ReaderScreen(
        ref, stored.record,
        ReaderText{std::move(opened.text), std::move(opened.images), std::move(opened.styles)},
        o.initialOffset, o.showChrome);
    QCoro::Task<> reading = pushAndContinue(ctx, ref, screen, o.waitReaderClosed);
    co_await std::move(reading);
  } catch (const std::exception &e) {
    // An EPUB without extractable text has only its page layout; until the
    // web view exists the loader's own message says why nothing opens.
    closeSpinner(spinner);
    showFailure(ctx, QStringLiteral("epub을 열지 못했습니다: {err}"), e);
  }
}

QCoro::Task<> openPdfByLastMode(QWidget *context, ProviderContainer &ref, QString path, OpenOptions o) {
  const Context ctx(context);
  if (!ctx)
    co_return;
  LocalStore &store = *ref.read(localStoreProvider);
  // An unreadable file fails here, before any spinner, and reaches the caller.
  QCoro::Task<QString> hashing = pdfFileHash(path);
  const QString hash = co_await std::move(hashing);
  if (!ctx)
    co_return;

  std::optional<Book> record = store.book(hash);
  if (!record) {
    // A record kept under another identity is found by its path.
    for (const Book &b : store.allBooks()) {
      if ((b.type == u"pdf" || b.type == u"pdfPage") && !b.localPath.isEmpty() &&
          path_policy::pathsEqual(b.localPath, path)) {
        record = b;
        break;
      }
    }
  }
  if (!record) {
    Book b;
    b.hash = hash;
    b.title = fileNameTitle(path);
    b.localPath = path;
    b.encoding = QStringLiteral("pdf");
    b.type = QStringLiteral("pdf");
    b.updatedAt = Instant::now();
    record = b;
  }

  // Pages are viewed by the image viewer; until it exists a PDF opens as its text.
  std::optional<BusyDialog> spinner;
  try {
    spinner = showSpinner(ctx);
    QCoro::Task<PdfOpenResult> opening = PdfLoader::open(path);
    PdfOpenResult opened = co_await std::move(opening);
    if (!ctx)
      co_return;
    closeSpinner(spinner);

    Book book = record->copyWith(
        Instant::now(),
        {.charCount = opened.text.text.size(), .localPath = path, .type = QStringLiteral("pdf")});
    Stored stored = storeTextRecord(store, ref, std::move(book), false, opened.text, path, o);
    auto *screen = new ReaderScreen(ref, stored.record, ReaderText{std::move(opened.text), {}, {}},
                                    o.initialOffset, o.showChrome);
    QCoro::Task<> reading = pushAndContinue(ctx, ref, screen, o.waitReaderClosed);
    co_await std::move(reading);
  } catch (const std::exception &e) {
    closeSpinner(spinner);
    showFailure(ctx, QStringLiteral("PDF를 열지 못했습니다: {err}"), e);
  }
}

QCoro::Task<> openArchiveAndView(QWidget *context, ProviderContainer &, QString path, OpenOptions o) {
  QCoro::Task<> viewing = openImageStandIn(context, path, fileNameTitle(path),
                                           parvel::tr(QStringLiteral("이미지")), o.waitReaderClosed);
  co_await std::move(viewing);
}

QCoro::Task<> openImageFolderAndView(QWidget *context, ProviderContainer &, QString path, OpenOptions o) {
  QCoro::Task<> viewing = openImageStandIn(context, path, paths::fileName(path),
                                           parvel::tr(QStringLiteral("이미지 폴더")), o.waitReaderClosed);
  co_await std::move(viewing);
}

bool folderContainsImage(const QString &folder) {
  static const QSet<QString> endings = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp"};
  std::vector<QString> stack{folder};
  int examined = 0;
  while (!stack.empty()) {
    const QString dir = std::move(stack.back());
    stack.pop_back();
    const std::optional<QList<FolderListEntry>> entries = listFolder(dir, Links::Skip);
    if (!entries)
      continue; // a folder that cannot be listed is skipped
    for (const FolderListEntry &e : *entries) {
      if (++examined > kImageProbeEntries)
        return false;
      const QString full = paths::join(dir, e.name);
      if (e.isDir) {
        stack.push_back(full);
        continue;
      }
      const qsizetype dot = e.name.lastIndexOf(u'.');
      if (e.isFile && dot >= 0 && endings.contains(e.name.mid(dot).toLower()))
        return true;
    }
  }
  return false;
}

std::optional<QString> inheritFromVanishedSibling(LocalStore &store, const Book &book,
                                                  const ChapterList &chapters) {
  if (chapters.isEmpty())
    return std::nullopt;
  const QString folder = paths::parent(book.localPath);

  std::optional<Book> sibling;
  std::optional<ReadingProgress> siblingProgress;
  for (const Book &b : store.allBooks()) {
    if (b.hash == book.hash || b.localPath.isEmpty() || b.isImageBook())
      continue;
    if (!path_policy::pathsEqual(paths::parent(b.localPath), folder))
      continue;
    if (QFileInfo::exists(b.localPath))
      continue;
    if (std::optional<ReadingProgress> p = store.progress(b.hash)) {
      sibling = b;
      siblingProgress = std::move(p);
      break;
    }
  }
  if (!sibling)
    return std::nullopt;

  const ChapterList oldChapters = store.bookChapters(sibling->hash);
  if (oldChapters.isEmpty())
    return std::nullopt;

  // The two versions must share at least one episode number.
  QSet<double> oldNumbers, newNumbers;
  for (const ChapterEntry &c : oldChapters)
    if (const std::optional<double> n = episodeStartNumber(c.title))
      oldNumbers.insert(*n);
  for (const ChapterEntry &c : chapters)
    if (const std::optional<double> n = episodeStartNumber(c.title))
      newNumbers.insert(*n);
  if (oldNumbers.isEmpty() || !oldNumbers.intersects(newNumbers))
    return std::nullopt;

  const InheritResult r =
      inheritPosition(chapters, book.charCount, oldChapters, sibling->charCount, siblingProgress->charOffset);
  if (!r.episode)
    return std::nullopt;

  ReadingProgress p;
  p.bookHash = book.hash;
  p.charOffset = r.offset;
  p.deviceName = siblingProgress->deviceName;
  p.updatedAt = Instant::now();
  store.putProgress(p);
  if (sibling->favorite)
    store.setFavorite(book.hash, true);
  store.removeBookDataLocal(sibling->hash);

  const qint64 overall =
      book.charCount < 1 ? 0 : qint64(std::llround(double(r.offset) / double(book.charCount) * 100.0));
  return trf(QStringLiteral("교체본 감지 — \"{episode}\" 화 내 {pct}% (전체 {overall}%)에서 이어봅니다"),
             {{QStringLiteral("episode"), *r.episode},
              {QStringLiteral("pct"), r.pct},
              {QStringLiteral("overall"), overall}});
}

namespace {

QCoro::Task<> countSeriesUnits(LocalStore *store, qint64 seriesId, QString folder, QString path) {
  try {
    QCoro::Task<QStringList> scanning = scanSeriesUnits(folder);
    const QStringList units = co_await std::move(scanning);
    qint64 index = 0;
    for (qsizetype i = 0; i < units.size(); ++i) {
      if (path_policy::pathsEqual(units[i], path)) {
        index = i;
        break;
      }
    }
    store->updateSeriesState(seriesId, {.unitCount = units.size(), .lastUnitIndex = index});
  } catch (const std::exception &) {
    // The pointer set before the scan stays; count and index stay as they were.
  }
}

} // namespace

void updateSeriesPointer(LocalStore &store, const QString &path, const QString &hash) {
  const std::optional<SeriesInfo> series = store.seriesContainingPath(path);
  if (!series || !series->linked())
    return;
  store.updateSeriesState(series->id, {.lastUnitPath = path,
                                       .lastUnitName = QString(paths::fileName(path)).section(u'\\', -1),
                                       .lastUnitHash = hash});
  spawn(countSeriesUnits(&store, series->id, *series->dirPath, path));
}

} // namespace parvel
