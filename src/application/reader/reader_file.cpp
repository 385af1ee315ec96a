#include "application/reader/reader_file.h"

#include "application/providers/app_providers.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/text/file_loader.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

QCoro::Task<QByteArray> readHeadBy(FileLoader loader, QString path) {
  QCoro::Task<QByteArray> reading = loader.readHead(path);
  co_return co_await std::move(reading);
}

} // namespace

std::function<QCoro::Task<QByteArray>(QString path)> textHeadReader(ProviderContainer &providers) {
  return [loader = providers.read(fileLoaderProvider)](QString path) {
    return readHeadBy(loader, std::move(path));
  };
}

QCoro::Task<OpenedText> decodeTextAs(ProviderContainer &providers, QString path, QString encoding) {
  const FileLoader loader = providers.read(fileLoaderProvider);
  QCoro::Task<OpenResult> opening = loader.open(path, encoding);
  OpenResult opened = co_await std::move(opening);
  co_return std::move(opened.text);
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
  if (fresh.hash != old.hash)
    store.removeBookLocal(old.hash);
  store.putBook(fresh);
  const qint64 newLength = text.text.size();
  ReadingProgress p;
  p.bookHash = fresh.hash;
  p.charOffset = std::clamp<qint64>(std::llround(double(newLength) * ratio), 0, newLength);
  p.deviceName = thisDeviceName();
  p.updatedAt = at;
  store.putProgress(p);
  if (sync)
    sync->schedulePush();
  return fresh;
}

BookPictures::BookPictures(QString epubPath)
    : cache_(std::make_unique<EpubImageCache>(std::move(epubPath))) {}

BookPictures::~BookPictures() = default;

QCoro::Task<QByteArray> BookPictures::bytes(QString entry) {
  return cache_->bytes(std::move(entry));
}

} // namespace parvel
