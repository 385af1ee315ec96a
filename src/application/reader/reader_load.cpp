/*
 * Opens a book's text for the reader and keeps its library record in step with the file, with the
 * content hash deciding. loadReaderText takes a text handed in as it is, else opens one through
 * the given opener or openBookForReader. An equal hash returns the record as it came. A different
 * one puts a new record in its place, and the reading position is carried from the old text into
 * the new one.
 */
#include "application/reader/reader_load.h"

#include "application/library/book_records.h"
#include "core/encoding/text_codecs.h"
#include "core/i18n/tr.h"
#include "core/text/inherit_position.h"
#include "core/util/errors.h"
#include "data/local/formats/format_registry.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

#include <cmath>

namespace parvel {

QCoro::Task<ReaderText> openBookForReader(Book book, std::optional<QString> coversDir) {
  // Image books never reach the text reader; a kind without text of its own
  // is read as a text file.
  auto openText = formatBackend(book.type).openText;
  if (!openText)
    openText = formatBackend(BookKind::text).openText;
  std::optional<QString> encoding;
  // An encoding that is not supported leaves this empty, which hands the choice to detection.
  if (TextCodecs::isSupported(book.encoding))
    encoding = book.encoding;
  QCoro::Task<OpenedReading> opening = openText(book.localPath, encoding, coversDir);
  OpenedReading r = co_await std::move(opening);
  co_return std::move(r.text);
}

QCoro::Task<ReaderLoadResult> loadReaderText(LocalStore &store, SyncService *sync, Book book,
                                             std::optional<ReaderText> preloaded, ReaderOpener opener,
                                             std::function<Instant()> clock) {
  if (!clock)
    clock = [] { return Instant::now(); };
  // The wait comes before the progress is read, so the place carried over below is the one stored
  // after it.
  if (sync) {
    QCoro::Task<> waiting = sync->waitIdle();
    co_await std::move(waiting);
  }
  // No hash is compared here: a text handed in counts as unchanged and the record is not touched.
  if (preloaded)
    co_return ReaderLoadResult{std::move(book),
                               std::move(preloaded->text),
                               false,
                               std::nullopt,
                               std::move(preloaded->images),
                               std::move(preloaded->styles),
                               std::move(preloaded->documentStarts)};

  QCoro::Task<ReaderText> opening = opener ? opener(book) : openBookForReader(book, store.coversDir());
  ReaderText opened = co_await std::move(opening);
  if (opened.text.hash == book.hash)
    co_return ReaderLoadResult{std::move(book),
                               std::move(opened.text),
                               false,
                               std::nullopt,
                               std::move(opened.images),
                               std::move(opened.styles),
                               std::move(opened.documentStarts)};

  // The file changed since it was stored: a new record under the new hash.
  const Instant now = clock();
  // Fields not set here keep the defaults of Book, and the favorite mark is not carried over.
  Book fresh;
  fresh.hash = opened.text.hash;
  fresh.title = book.title;
  fresh.localPath = book.localPath;
  fresh.encoding = opened.text.encoding;
  fresh.charCount = opened.text.text.size();
  fresh.updatedAt = now;
  fresh.type = book.type;
  fresh.favorite = false;

  // Both are read under the old hash while the old record is still there.
  const std::optional<ReadingProgress> oldProgress = store.progress(book.hash);
  const ChapterList oldChapters = store.bookChapters(book.hash);
  store.removeBookLocal(book.hash);
  store.putBook(fresh);
  // The same list serves the store and the carry-over below, which need not wait for the
  // background write.
  const ChapterList chapters = chapterListOf(opened.text.index);
  store.putBookChaptersInBackground(fresh.hash, chapters);

  std::optional<QString> message;
  // Without old progress, or with an old length of 0, the new record starts with no progress and
  // no message.
  if (oldProgress && book.charCount > 0) {
    const qint64 newLength = opened.text.text.size();
    const InheritResult r =
        inheritPosition(chapters, newLength, oldChapters, book.charCount, oldProgress->charOffset);
    ReadingProgress p;
    p.bookHash = fresh.hash;
    p.charOffset = r.offset;
    p.deviceName = thisDeviceName(); // this device carried it over
    p.updatedAt = now;
    store.putProgress(p);
    if (r.episode) {
      // The share of the whole text in whole percent: offset 1234 of 5000 is 24.68 and shows 25.
      // An empty text gives 0 instead of dividing by zero.
      const qint64 overall =
          newLength > 0 ? qint64(std::llround(double(r.offset) / double(newLength) * 100.0)) : 0;
      message = trf(QStringLiteral("위치 승계: \"{episode}\" 화 내 {pct}% (전체 {overall}%)"),
                    {{QStringLiteral("episode"), *r.episode},
                     {QStringLiteral("pct"), r.pct},
                     {QStringLiteral("overall"), overall}});
    }
  }
  co_return ReaderLoadResult{std::move(fresh),
                             std::move(opened.text),
                             true,
                             std::move(message),
                             std::move(opened.images),
                             std::move(opened.styles),
                             std::move(opened.documentStarts)};
}

} // namespace parvel
