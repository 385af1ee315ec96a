/*
 * Gives the reader one place to reach the local store and the sync service. Most calls go straight
 * to the store, while loading and storing a redecoded text also pass the sync service along. The
 * store pointer is taken once at construction and the sync service is fetched at each use; neither
 * is owned here, so the container must outlive this object.
 */
#include "application/reader/reader_library.h"

#include "application/library/book_opens_as.h"
#include "application/providers/app_providers.h"
#include "application/reader/reader_file.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

namespace parvel {

ReaderLibrary::ReaderLibrary(ProviderContainer &providers)
    : providers_(providers), store_(providers.read(localStoreProvider)) {}

QCoro::Task<ReaderLoadResult> ReaderLibrary::load(Book book, std::optional<ReaderText> preloaded,
                                                  ReaderOpener opener, std::function<Instant()> clock) {
  // The sync service lives in the container, which outlives the load.
  return loadReaderText(*store_, providers_.read(syncServiceProvider).get(), std::move(book),
                        std::move(preloaded), std::move(opener), std::move(clock));
}

std::optional<double> ReaderLibrary::recentReadSpeed() const {
  return store_->recentReadSpeed();
}

FolderUnits ReaderLibrary::folderUnits(const QString &path) const {
  return store_->folderUnits(path);
}

std::optional<Book> ReaderLibrary::book(const QString &hash) const {
  return store_->book(hash);
}

QHash<QString, ReaderLibrary::UnitBook> ReaderLibrary::booksByLowerPath() const {
  QHash<QString, UnitBook> out;
  for (const Book &book : store_->allBooks()) {
    // Books without a path would all share the empty key.
    if (book.localPath.isEmpty())
      continue;
    // Paths that differ only in case share one entry, and the book listed last replaces the
    // earlier one.
    out.insert(book.localPath.toLower(), UnitBook{book.hash, libraryProgressPct(*store_, book)});
  }
  return out;
}

ChapterList ReaderLibrary::bookChapters(const QString &hash) const {
  return store_->bookChapters(hash);
}

bool ReaderLibrary::hasSeriesOrder(const QString &folder) const {
  // An empty stored order counts as no order chosen.
  return !store_->seriesOrder(folder).isEmpty();
}

void ReaderLibrary::saveSeriesOrder(const QString &folder, const QStringList &order) {
  // The folder is part of the key, so waiting orders of different folders stay apart. The lambda
  // captures copies because it may run after this call has returned, and it writes to the store it
  // is handed.
  store_->writeOrKeep(LocalStore::KeptWrite::settings, QStringLiteral("seriesOrder:") + folder,
                      [folder, order](LocalStore &s) { s.saveSeriesOrder(folder, order); });
}

Book ReaderLibrary::storeRedecoded(const Book &old, const OpenedText &text, const QString &encoding,
                                   double ratio, Instant at) {
  // The sync pointer may be null; storeRedecodedBook then skips the push.
  return storeRedecodedBook(*store_, providers_.read(syncServiceProvider).get(), old, text, encoding, ratio,
                            at);
}

} // namespace parvel
