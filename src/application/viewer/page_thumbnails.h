#pragma once
// The page thumbnails of one opened image book, as the viewer's sheets ask
// for them: a thumbnail on screen, a dropped request, and the background
// sweep over every page. The cache itself keeps them in memory and on disk.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace parvel {

class ImagePageSource;
class ThumbnailCache;

class PageThumbnails {
public:
  // The thumbnails of `key` (the book's hash) below the support folder; the
  // source must outlive them until dispose().
  PageThumbnails(QString key, ImagePageSource *source, QString supportPath);
  ~PageThumbnails();
  PageThumbnails(const PageThumbnails &) = delete;
  PageThumbnails &operator=(const PageThumbnails &) = delete;

  // The thumbnail of page i as PNG bytes, or none when the page cannot be
  // read or decoded.
  QCoro::Task<std::optional<QByteArray>> thumb(int i);
  // Drops the queued on-screen build of page i, if it has not started.
  void cancel(int i);
  // Builds pages 0..count-1 nearest to center first.
  QCoro::Task<void> sweep(int count, int center);
  void stopSweep();
  bool isSweeping() const;
  void dispose();
  // The book's thumbnail folder; empty when the key cannot name one.
  QString folder() const;

private:
  std::unique_ptr<ThumbnailCache> cache_;
};

} // namespace parvel
