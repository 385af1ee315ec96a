/*
 * Rereads an open book's text file, replaces its library record after a change of encoding, and
 * serves an EPUB's pictures. The text returned by decodeTextAs is meant for storeRedecodedBook,
 * which writes the new record and position before it schedules a push.
 */
#include "application/reader/reader_file.h"

#include "application/providers/app_providers.h"
#include "data/local/formats/format_registry.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

// Takes files by value so that the coroutine frame owns a copy until the read has finished.
QCoro::Task<QByteArray> readHeadBy(TextRereads files, QString path) {
  QCoro::Task<QByteArray> reading = files.readHead(std::move(path));
  co_return co_await std::move(reading);
}

QCoro::Task<OpenedText> decodeBy(TextRereads files, QString path, QString encoding) {
  QCoro::Task<OpenedText> decoding = files.decode(std::move(path), std::move(encoding));
  co_return co_await std::move(decoding);
}

} // namespace

std::function<QCoro::Task<QByteArray>(QString path)> textHeadReader(ProviderContainer &providers) {
  // The provider is read once, when the function is made. The lambda is no coroutine itself: it
  // hands copies to readHeadBy, so a running read does not depend on the closure still existing.
  return [files = providers.read(textRereadsProvider)](QString path) {
    return readHeadBy(files, std::move(path));
  };
}

QCoro::Task<OpenedText> decodeTextAs(ProviderContainer &providers, QString path, QString encoding) {
  QCoro::Task<OpenedText> decoding =
      decodeBy(providers.read(textRereadsProvider), std::move(path), std::move(encoding));
  co_return co_await std::move(decoding);
}

Book storeRedecodedBook(LocalStore &store, SyncService *sync, const Book &old, const OpenedText &text,
                        const QString &encoding, double ratio, Instant at) {
  Book fresh;
  fresh.hash = text.hash;
  fresh.title = old.title;
  fresh.localPath = old.localPath;
  fresh.encoding = encoding;
  fresh.charCount = text.text.size();
  fresh.updatedAt = at;
  fresh.type = old.type;
  fresh.favorite = false;
  // Under an unchanged hash nothing is removed, and the new record is written for the same hash.
  if (fresh.hash != old.hash)
    store.removeBookLocal(old.hash);
  store.putBook(fresh);
  const qint64 newLength = text.text.size();
  ReadingProgress p;
  p.bookHash = fresh.hash;
  // A ratio of 0.25 in a text of 8000 gives 2000; the clamp keeps rounding and ratios outside 0 to
  // 1 within the text.
  p.charOffset = std::clamp<qint64>(std::llround(double(newLength) * ratio), 0, newLength);
  p.deviceName = thisDeviceName();
  p.updatedAt = at;
  store.putProgress(p);
  // A null sync means the change is stored locally without a push.
  if (sync)
    sync->schedulePush();
  return fresh;
}

BookPictures::BookPictures(QString epubPath)
    : cache_(formatBackend(BookKind::epub).openPictures(std::move(epubPath))) {}

// Defined here because the header only forward-declares BookPictureSource, and unique_ptr needs
// the complete type to delete it.
BookPictures::~BookPictures() = default;

QCoro::Task<QByteArray> BookPictures::bytes(QString entry) {
  return cache_->bytes(std::move(entry));
}

} // namespace parvel
