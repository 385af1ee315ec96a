#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class ImagePageSource;

inline constexpr int kThumbWidth = 360;
inline constexpr int kThumbBuildSlots = 6;
inline constexpr qint64 kThumbDiskBudget = qint64(200) * 1024 * 1024;

struct ThumbnailMemoryLimits {
  int entries = 120;
  qint64 bytes = qint64(48) * 1024 * 1024;
};

// The first frame of an encoded image decoded at `width` pixels wide (height
// in proportion) and encoded as PNG; none when it cannot be decoded.
std::optional<QByteArray> thumbnailPng(const QByteArray &image, int width);

// True for a complete PNG file: its signature and, at the very end, the IEND
// chunk. A torn or foreign file fails.
bool isCompletePng(QByteArrayView bytes);

struct ThumbPruneResult {
  qint64 total = 0;     // bytes in the book folders before
  qint64 remaining = 0; // and after
  int removed = 0;      // book folders deleted
};
// Keeps "thumbs" below supportPath at most `budget` bytes by deleting whole
// book folders, least recently used first, and logs what it did. Links are
// never followed or deleted through. Runs on the calling thread.
ThumbPruneResult pruneThumbFolders(const QString &supportPath, qint64 budget);

// The thumbnails of one opened image book: 360 pixels wide, PNG, the recent
// ones in memory and every one on disk in "thumbs/<key>" below the support
// folder. At most six builds run at once; on-screen requests are served before
// the background sweep. A key that is not a book hash keeps everything in
// memory. GUI thread only; the source must outlive the cache until dispose.
class ThumbnailCache {
public:
  ThumbnailCache(QString key, ImagePageSource *source, QString supportPath,
                 ThumbnailMemoryLimits limits = {});
  ~ThumbnailCache(); // disposes
  ThumbnailCache(const ThumbnailCache &) = delete;
  ThumbnailCache &operator=(const ThumbnailCache &) = delete;

  // The thumbnail of page i, or none when the page cannot be read or decoded
  // (tried again on the next request).
  QCoro::Task<std::optional<QByteArray>> thumb(int i);
  // Drops the queued on-screen build of page i, if it has not started.
  void cancel(int i);
  // Builds pages 0..count-1 nearest to center first, then prunes the disk
  // cache. Does nothing while a sweep runs or after dispose.
  QCoro::Task<void> sweep(int count, int center);
  void stopSweep();
  bool isSweeping() const;
  void dispose();

  // The book's thumbnail folder; empty when the key cannot name one.
  QString folder() const;

  static QCoro::Task<void> pruneDisk(QString supportPath, qint64 budget = kThumbDiskBudget);
  // Removes the key's folder and everything in it; failures are ignored.
  static QCoro::Task<void> deleteFor(QString supportPath, QString key);
  // Called on the worker before a stored thumbnail is read; the tests hold a
  // read back with it (a slow disk). Set before any cache is made.
  static void setStoredReadHook(std::function<void(const QString &path)> hook);

  struct State;

private:
  std::shared_ptr<State> s_;
};

} // namespace parvel
