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

void pushing(const PlaceServices &services) {
  if (services.push)
    services.push();
}

} // namespace

bool BookAnnotations::putBookmark(const Bookmark &bookmark) {
  if (!services_.store->writeOrKeep(LocalStore::KeptWrite::bookmark,
                                    QStringLiteral("bookmark:") + bookmark.id,
                                    [bookmark](LocalStore &store) { store.putBookmark(bookmark); }))
    return false;
  pushing(services_);
  return true;
}

bool BookAnnotations::deleteBookmark(const QString &id) {
  if (!services_.store->writeOrKeep(LocalStore::KeptWrite::bookmark, QStringLiteral("bookmark:") + id,
                                    [id](LocalStore &store) { store.deleteBookmark(id); }))
    return false;
  pushing(services_);
  return true;
}

bool BookAnnotations::deleteHighlight(const QString &id) {
  if (!services_.store->writeOrKeep(LocalStore::KeptWrite::highlight, QStringLiteral("highlight:") + id,
                                    [id](LocalStore &store) { store.deleteHighlight(id); }))
    return false;
  pushing(services_);
  return true;
}

void BookAnnotations::putHighlight(const Highlight &highlight) {
  services_.store->putHighlight(highlight);
  pushing(services_);
}

void BookAnnotations::deleteBookmarkNow(const QString &id) {
  services_.store->deleteBookmark(id);
  pushing(services_);
}

} // namespace parvel
