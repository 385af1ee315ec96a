/*
 * Carries the library tabs' reads and edits to the local store, which is looked up in the provider
 * container at every call, so no library data is held here. Series edits and a book's relinking
 * end in changed(), after the store write, which schedules a push or leaves the record for a later
 * one. Uploading stands apart: a static coroutine that goes to the sync service directly and turns
 * failures into a BookUpload.
 */
#include "application/library/library_actions.h"

#include "application/library/library_list_model.h"
#include "application/providers/app_providers.h"
#include "application/providers/local_store_provider.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"
#include "data/remote/http_error.h"
#include "data/sync/sync_service.h"

#include <QJsonObject>

namespace parvel {

LibraryActions::LibraryActions(ProviderContainer &ref) : ref_(ref) {}

LocalStore &LibraryActions::store() const {
  return *ref_.read(localStoreProvider);
}

void LibraryActions::changed(Push push) const {
  // The store has recorded the change key; a change that is not pushed now
  // goes out with the next push (another change's, the one when the
  // application is left, or the next full sync).
  if (push != Push::now)
    return;
  // The pointer may be null; then no push is asked for and the change stays recorded in the store.
  if (const std::shared_ptr<SyncService> sync = ref_.read(syncServiceProvider))
    sync->schedulePush();
}

QList<SeriesInfo> LibraryActions::series() const {
  return store().allSeries();
}

std::optional<Book> LibraryActions::lastRead() const {
  return store().lastReadBook();
}

qint64 LibraryActions::changeStamp() const {
  return store().changeStamp();
}

QList<LibraryRoot> LibraryActions::roots() const {
  return store().libraryRoots();
}

std::optional<LibraryRoot> LibraryActions::root(qint64 id) const {
  for (const LibraryRoot &r : store().libraryRoots())
    if (r.id == id)
      return r;
  return std::nullopt;
}

QList<ScanEntry> LibraryActions::children(qint64 rootId, const QString &parentRel) const {
  return store().children(rootId, parentRel);
}

QHash<QString, FileBadge> LibraryActions::badges(qint64 rootId, const QString &parentRel) const {
  return store().badgesFor(rootId, parentRel);
}

QList<ScanHit> LibraryActions::search(const QString &query) const {
  return store().searchEntries(query);
}

void LibraryActions::setSort(LibrarySort sort) {
  store().saveSettings(QStringLiteral("library"),
                       QJsonObject{{QStringLiteral("sort"), librarySortName(sort)}});
  ref_.set(librarySortProvider, sort);
}

void LibraryActions::toggleFavorite(const Book &book) {
  // The new value is the opposite of the flag in the caller's copy, not of the stored one: two
  // calls with the same copy write the same value twice.
  store().setFavorite(book.hash, !book.favorite);
}

void LibraryActions::relinkBook(const Book &book, const QString &path) {
  Book::Changes changes;
  changes.localPath = path;
  store().putBook(book.copyWith(Instant::now(), changes));
  changed(Push::withNext);
}

void LibraryActions::removeBook(const QString &hash) {
  store().removeBookDataLocal(hash);
}

void LibraryActions::removeBooks(const QStringList &hashes,
                                 const std::function<void(const QString &)> &removed) {
  LocalStore &s = store();
  for (const QString &h : hashes) {
    s.removeBookDataLocal(h);
    // The default callback is an empty function, and calling one would throw
    // std::bad_function_call.
    if (removed)
      removed(h);
  }
}

QCoro::Task<BookUpload> LibraryActions::upload(ProviderContainer &ref, Book book) {
  // This copy of the pointer keeps the service alive until the upload has ended.
  const std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider);
  try {
    // Thrown inside the try, so a missing service comes back as Outcome::failed like other
    // failures.
    if (!sync)
      throw AppError(QStringLiteral("sync service unavailable"));
    QCoro::Task<> sending = sync->uploadBookPath(book, book.localPath);
    co_await std::move(sending);
    co_return BookUpload{};
  } catch (const HttpError &e) {
    // 413 is HTTP's status for a body that is too large. An error without a response has no status
    // to test and ends as failed, with its message.
    if (e.hasResponse() && e.status() == 413)
      co_return BookUpload{BookUpload::Outcome::tooLarge, QString()};
    co_return BookUpload{BookUpload::Outcome::failed, e.message()};
  } catch (const std::exception &e) {
    co_return BookUpload{BookUpload::Outcome::failed, errorText(e)};
  }
}

qint64 LibraryActions::addSeries(const QString &folder) {
  // The title is the last part of the path: "/books/Saga/" gives "Saga".
  const qint64 id = store().addSeries(folderTitle(folder), folder);
  changed(Push::withNext);
  return id;
}

void LibraryActions::linkSeriesFolder(qint64 id, const QString &folder) {
  store().linkSeriesFolder(id, folder);
  changed(Push::now);
}

void LibraryActions::removeSeries(qint64 id) {
  store().removeSeries(id);
  changed(Push::withNext);
}

qint64 LibraryActions::addRoot(const QString &path) {
  return store().addLibraryRoot(path);
}

void LibraryActions::relocateRoot(qint64 id, const QString &path) {
  store().updateLibraryRootPath(id, path);
}

void LibraryActions::removeRoot(qint64 id) {
  store().removeLibraryRoot(id);
}

} // namespace parvel
