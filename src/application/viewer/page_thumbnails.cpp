/*
 * Passes each call straight on to the ThumbnailCache it owns, which does the work and holds the
 * state, so the viewer's code needs no cache header.
 */
#include "application/viewer/page_thumbnails.h"

#include "data/local/thumbs/thumbnail_cache.h"

namespace parvel {

PageThumbnails::PageThumbnails(QString key, ImagePageSource *source, QString supportPath)
    : cache_(std::make_unique<ThumbnailCache>(std::move(key), source, std::move(supportPath))) {}

// Defined here because unique_ptr can delete a ThumbnailCache only where its type is complete.
PageThumbnails::~PageThumbnails() = default;

QCoro::Task<std::optional<QByteArray>> PageThumbnails::thumb(int i) {
  return cache_->thumb(i);
}

void PageThumbnails::cancel(int i) {
  cache_->cancel(i);
}

QCoro::Task<void> PageThumbnails::sweep(int count, int center) {
  return cache_->sweep(count, center);
}

void PageThumbnails::stopSweep() {
  cache_->stopSweep();
}

bool PageThumbnails::isSweeping() const {
  return cache_->isSweeping();
}

void PageThumbnails::dispose() {
  cache_->dispose();
}

QString PageThumbnails::folder() const {
  return cache_->folder();
}

} // namespace parvel
