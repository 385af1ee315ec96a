/*
 * Reads and writes one book's annotations through the store, asking for a push after a write has
 * gone through. Writes take two paths: keptChange hands the store a closure and reports a refusal
 * as false, while the direct ones call the store and let its exception reach the caller.
 */
#include "application/reader/book_annotations.h"

#include "data/local/store/local_store.h"

namespace parvel {

BookAnnotations::BookAnnotations(PlaceServices services, QString bookHash)
    : services_(std::move(services)), hash_(std::move(bookHash)) {}

BookAnnotations::BookAnnotations(ProviderContainer &providers, QString bookHash)
    : BookAnnotations(placeServices(providers), std::move(bookHash)) {}

QList<Bookmark> BookAnnotations::bookmarks() const {
  return services_.store->bookmarks(hash_);
}

QList<Highlight> BookAnnotations::highlights() const {
  return services_.store->highlights(hash_);
}

namespace {

// The push callback may be empty; the change is then stored without one.
void pushing(const PlaceServices &services) {
  if (services.push)
    services.push();
}

// A kept write of one record, and the push after it when it was stored.
bool keptChange(const PlaceServices &services, LocalStore::KeptWrite kind, const QString &key,
                std::function<void(LocalStore &)> write) {
  // The closure may run after this call has returned, so the callers capture the record or id by
  // value, never by reference.
  if (!services.store->writeOrKeep(kind, key, std::move(write)))
    return false;
  pushing(services);
  return true;
}

} // namespace

bool BookAnnotations::putBookmark(const Bookmark &bookmark) {
  // Putting and deleting a bookmark use the same key: id "a1" gives "bookmark:a1" in both.
  return keptChange(services_, LocalStore::KeptWrite::bookmark, QStringLiteral("bookmark:") + bookmark.id,
                    [bookmark](LocalStore &store) { store.putBookmark(bookmark); });
}

bool BookAnnotations::deleteBookmark(const QString &id) {
  return keptChange(services_, LocalStore::KeptWrite::bookmark, QStringLiteral("bookmark:") + id,
                    [id](LocalStore &store) { store.deleteBookmark(id); });
}

bool BookAnnotations::deleteHighlight(const QString &id) {
  return keptChange(services_, LocalStore::KeptWrite::highlight, QStringLiteral("highlight:") + id,
                    [id](LocalStore &store) { store.deleteHighlight(id); });
}

void BookAnnotations::putHighlight(const Highlight &highlight) {
  // A throw here skips the push.
  services_.store->putHighlight(highlight);
  pushing(services_);
}

void BookAnnotations::deleteBookmarkNow(const QString &id) {
  services_.store->deleteBookmark(id);
  pushing(services_);
}

} // namespace parvel
