#include "data/local/thumbs/thumbnail_cache.h"

#include "core/async/await_job.h"
#include "core/util/app_log.h"
#include "core/util/book_hash.h"
#include "core/util/file_open.h"
#include "core/util/instant.h"
#include "data/local/formats/images/image_page_source.h"
#include "data/local/formats/images/jpeg_reduction.h"
#include "data/local/thumbs/thumb_png.h"
#include "data/local/thumbs/thumbnail_cache_paths.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QPromise>
#include <QSet>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <list>
#include <vector>

namespace parvel {

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Far above any real 360-pixel-wide thumbnail; a larger file is not ours.
constexpr qint64 kStoredThumbCap = 64 * kMiB;

QString pngPath(const QString &folder, int index) {
  return folder + u'/' + QString::number(index) + QStringLiteral(".png");
}

// A whole file under a temporary name, then renamed over the page's: a
// reader never sees a part of one. Not forced to disk, which would hold a
// pool thread for as long as the disk takes: a file cut short by a crash fails
// the PNG check when it is next read and is built again.
bool writeAtomically(const QString &folder, const QString &path, const QByteArray &bytes) {
  if (!QDir().mkpath(folder))
    return false;
  QTemporaryFile file(path + QStringLiteral(".XXXXXX")); // removed unless renamed
  if (!file.open() || file.write(bytes) != bytes.size())
    return false;
  file.close();
  if (file.error() != QFileDevice::NoError ||
      std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
    return false;
  file.setAutoRemove(false);
  return true;
}

// The marker's text: the UTC time as "2024-05-01 12:34:56.789Z".
void writeUsedMarker(QString folder) {
  QString stamp = Instant::now().toIso();
  stamp.replace(10, 1, u' ');
  writeAtomically(folder, folder + QStringLiteral("/.used"), stamp.toUtf8());
}

void writeStoredThumb(QString folder, int index, QByteArray png) {
  writeAtomically(folder, pngPath(folder, index), png);
}

std::function<void(const QString &)> &storedReadHook() {
  static std::function<void(const QString &)> hook;
  return hook;
}

// A stored thumbnail that is not a whole PNG is deleted, so it is rebuilt.
std::optional<QByteArray> readStoredThumb(QString path) {
  if (storedReadHook())
    storedReadHook()(path);
  QFile file;
  if (!openRegularFile(file, path)) {
    if (isSpecialFile(path))
      QFile::remove(path); // a FIFO or a device is no thumbnail: it is made again
    return std::nullopt;
  }
  const qint64 size = file.size();
  QByteArray bytes;
  if (size <= kStoredThumbCap)
    bytes = file.read(size);
  file.close();
  if (size <= kStoredThumbCap && isCompletePng(bytes))
    return bytes;
  QFile::remove(path);
  return std::nullopt;
}

void deleteThumbFolder(QString supportPath, QString key) {
  thumbs::deleteFor(supportPath, key);
}

} // namespace

std::optional<QByteArray> thumbnailPng(const QByteArray &image, int width) {
  if (width <= 0)
    return std::nullopt;
  QBuffer in;
  in.setData(image);
  if (!in.open(QIODevice::ReadOnly))
    return std::nullopt;
  QImageReader reader(&in);
  const QSize full = reader.size();
  QImage frame;
  if (full.width() > 0 && full.height() > 0) {
    const double height = std::max(1.0, std::round(double(full.height()) * width / full.width()));
    if (height > double(std::numeric_limits<int>::max()))
      return std::nullopt;
    const QSize target(width, int(height));
    // A JPEG at a reduction libjpeg-turbo does with SIMD, then one smooth
    // scale: for an exact box the reader picks any M/8 scale, most without.
    const QSize asked = reader.format() == "jpeg" ? jpegReducedSize(full, target) : target;
    if (asked.isValid())
      reader.setScaledSize(asked);
    frame = reader.read();
    if (!frame.isNull() && frame.size() != target)
      frame = frame.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  } else {
    // Some formats only know their size once decoded.
    frame = reader.read();
    if (!frame.isNull())
      frame = frame.scaledToWidth(width, Qt::SmoothTransformation);
  }
  if (frame.isNull())
    return std::nullopt;
  return encodeThumbPng(std::move(frame));
}

bool isCompletePng(QByteArrayView bytes) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  static constexpr char kEnd[] = "\0\0\0\0IEND\xAE\x42\x60\x82";
  const QByteArrayView signature(kSignature, 8);
  const QByteArrayView end(kEnd, 12);
  return bytes.size() >= 8 + 12 && bytes.startsWith(signature) && bytes.endsWith(end);
}

ThumbPruneResult pruneThumbFolders(const QString &supportPath, qint64 budget) {
  ThumbPruneResult result;
  const QString root = thumbs::rootDir(supportPath);
  const QFileInfo rootInfo(root);
  // A linked "thumbs" is someone else's folder: nothing is deleted through it.
  if (!rootInfo.isDir() || rootInfo.isSymLink())
    return result;

  struct Book {
    QString path;
    qint64 size = 0;
    qint64 lastUsedMs = 0;
  };
  std::vector<Book> books;
  const QFileInfoList dirs =
      QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
  for (const QFileInfo &dir : dirs) {
    if (dir.isSymLink())
      continue;
    Book book{dir.absoluteFilePath()};
    const QFileInfoList files = QDir(book.path).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &file : files) {
      const QDateTime modified = file.lastModified();
      if (!modified.isValid())
        continue;
      book.size += file.size();
      book.lastUsedMs = std::max(book.lastUsedMs, modified.toMSecsSinceEpoch());
    }
    result.total += book.size;
    books.push_back(std::move(book));
  }
  result.remaining = result.total;
  if (result.total <= budget)
    return result;

  std::stable_sort(books.begin(), books.end(),
                   [](const Book &a, const Book &b) { return a.lastUsedMs < b.lastUsedMs; });
  for (const Book &book : books) {
    if (result.remaining <= budget)
      break;
    if (QDir(book.path).removeRecursively()) {
      result.remaining -= book.size;
      ++result.removed;
    }
  }
  appLog(QStringLiteral("THUMB prune: %1MB → %2MB (상한 %3MB)")
             .arg(std::llround(double(result.total) / kMiB))
             .arg(std::llround(double(result.remaining) / kMiB))
             .arg(std::llround(double(budget) / kMiB)));
  return result;
}

// Everything the cache's coroutines touch lives here, shared with them, so a
// build finishing after the cache went away still has somewhere to land.
struct ThumbnailCache::State {
  ImagePageSource *source = nullptr;
  QString supportPath;
  QString folder; // empty: memory only
  ThumbnailMemoryLimits limits;

  // Least recently used first.
  std::list<int> order;
  struct Held {
    QByteArray png;
    std::list<int>::iterator at;
  };
  QHash<int, Held> memory;
  qint64 memoryBytes = 0;

  struct Flight {
    quint64 token = 0;
    QFuture<std::optional<QByteArray>> result;
  };
  QHash<int, Flight> inFlight;
  quint64 nextToken = 0;
  QSet<int> cancelled;

  // A build's place in the queue for a slot, taken when it is asked for, so
  // that slots go in request order whatever order the disk checks end in.
  struct Ticket {
    bool ready = false;   // its disk check is over: it wants a slot
    bool granted = false; // it holds one
    std::shared_ptr<QPromise<void>> woken;
  };
  int activeBuilds = 0;
  std::list<std::shared_ptr<Ticket>> normalWaiters, lowWaiters;

  bool disposed = false;
  bool sweeping = false;
  quint64 generation = 0;

  qint64 builds = 0, extractMs = 0, encodeMs = 0, sourceBytes = 0, thumbBytes = 0;

  bool onDisk() const { return !folder.isEmpty(); }

  void remember(int index, const QByteArray &png) {
    forget(index);
    order.push_back(index);
    memory.insert(index, Held{png, std::prev(order.end())});
    memoryBytes += png.size();
    while (!order.empty() && (memory.size() > limits.entries || memoryBytes > limits.bytes))
      forget(order.front());
  }

  void forget(int index) {
    auto it = memory.find(index);
    if (it == memory.end())
      return;
    memoryBytes -= it->png.size();
    order.erase(it->at);
    memory.erase(it);
  }

  std::optional<QByteArray> recall(int index) {
    auto it = memory.find(index);
    if (it == memory.end())
      return std::nullopt;
    order.splice(order.end(), order, it->at);
    return it->png;
  }

  void clearMemory() {
    memory.clear();
    order.clear();
    memoryBytes = 0;
  }

  std::shared_ptr<Ticket> enqueue(bool low) {
    auto ticket = std::make_shared<Ticket>();
    (low ? lowWaiters : normalWaiters).push_back(ticket);
    return ticket;
  }

  // Free slots go to the first ticket in order (on-screen ones first); one
  // whose disk check has not ended yet keeps the later ones waiting.
  void grant() {
    while (activeBuilds < kThumbBuildSlots) {
      auto &queue = !normalWaiters.empty() ? normalWaiters : lowWaiters;
      if (queue.empty() || !queue.front()->ready)
        return;
      std::shared_ptr<Ticket> next = queue.front();
      queue.pop_front();
      ++activeBuilds;
      next->granted = true;
      if (next->woken)
        next->woken->finish();
    }
  }

  // The page was on disk: its place in the queue (or its slot) goes on.
  void withdraw(const std::shared_ptr<Ticket> &ticket) {
    if (ticket->granted) {
      release();
      return;
    }
    normalWaiters.remove(ticket);
    lowWaiters.remove(ticket);
    grant();
  }

  void release() {
    --activeBuilds;
    grant();
  }

  void tally(qint64 extract, qint64 encode, qint64 source, qint64 thumb) {
    ++builds;
    extractMs += extract;
    encodeMs += encode;
    sourceBytes += source;
    thumbBytes += thumb;
    if (builds % 20 != 0)
      return;
    const double n = double(builds);
    appLog(QStringLiteral("THUMB n=%1 평균 추출=%2ms 축소+PNG=%3ms 원본=%4KB 썸네일=%5KB 동시=%6 w=%7")
               .arg(builds)
               .arg(std::llround(extractMs / n))
               .arg(std::llround(encodeMs / n))
               .arg(std::llround(sourceBytes / n / 1024))
               .arg(std::llround(thumbBytes / n / 1024))
               .arg(kThumbBuildSlots)
               .arg(kThumbWidth));
  }
};

namespace {

using State = ThumbnailCache::State;
using ThumbResult = std::optional<QByteArray>;

class SlotHold {
public:
  explicit SlotHold(State &s) : s_(s) {}
  ~SlotHold() { s_.release(); }
  SlotHold(const SlotHold &) = delete;
  SlotHold &operator=(const SlotHold &) = delete;

private:
  State &s_;
};

QCoro::Task<void> acquire(std::shared_ptr<State> s, std::shared_ptr<State::Ticket> ticket) {
  ticket->ready = true;
  s->grant();
  if (ticket->granted)
    co_return;
  ticket->woken = std::make_shared<QPromise<void>>();
  ticket->woken->start();
  QFuture<void> woken = ticket->woken->future();
  co_await woken;
}

QCoro::Task<ThumbResult> build(std::shared_ptr<State> s, int index, bool low) {
  const std::shared_ptr<State::Ticket> ticket = s->enqueue(low);
  if (s->onDisk()) {
    ThumbResult stored;
    try {
      stored = co_await awaitJob(QtConcurrent::run(readStoredThumb, pngPath(s->folder, index)));
    } catch (...) {
      stored.reset();
    }
    if (stored) {
      s->withdraw(ticket);
      if (!s->disposed)
        s->remember(index, *stored);
      co_return stored;
    }
  }

  co_await acquire(s, ticket);
  SlotHold hold(*s);
  if (s->disposed)
    co_return std::nullopt;
  if (!low && s->cancelled.remove(index))
    co_return std::nullopt;

  QElapsedTimer timer;
  timer.start();
  QByteArray bytes;
  ThumbResult png;
  qint64 extractMs = 0;
  bool failed = false;
  try {
    bytes = co_await s->source->page(index);
    extractMs = timer.restart();
    png = co_await awaitJob(QtConcurrent::run(thumbnailPng, bytes, kThumbWidth));
  } catch (...) {
    failed = true;
  }
  if (failed || !png)
    co_return std::nullopt;
  const qint64 encodeMs = timer.elapsed();

  if (!s->disposed)
    s->remember(index, *png);
  if (s->onDisk())
    (void)QtConcurrent::run(writeStoredThumb, s->folder, index, *png); // not awaited; failures ignored
  s->tally(extractMs, encodeMs, bytes.size(), png->size());
  co_return png;
}

QCoro::Task<void> settle(std::shared_ptr<State> s, int index, bool low, quint64 token,
                         std::shared_ptr<QPromise<ThumbResult>> promise) {
  ThumbResult result;
  try {
    result = co_await build(s, index, low);
  } catch (...) {
    result.reset();
  }
  // A newer request for the page after a cancel owns the entry now; leave it.
  auto it = s->inFlight.find(index);
  if (it != s->inFlight.end() && it->token == token)
    s->inFlight.erase(it);
  promise->addResult(std::move(result));
  promise->finish();
}

QFuture<ThumbResult> request(const std::shared_ptr<State> &s, int index, bool low) {
  if (ThumbResult held = s->recall(index))
    return QtFuture::makeReadyFuture(std::move(held));
  auto it = s->inFlight.constFind(index);
  if (it != s->inFlight.constEnd())
    return it->result;
  auto promise = std::make_shared<QPromise<ThumbResult>>();
  promise->start();
  const quint64 token = ++s->nextToken;
  QFuture<ThumbResult> result = promise->future();
  s->inFlight.insert(index, State::Flight{token, result});
  settle(s, index, low, token, promise);
  return result;
}

QCoro::Task<void> sweepWorker(std::shared_ptr<State> s, std::shared_ptr<const QList<int>> order,
                              std::shared_ptr<qsizetype> next, quint64 generation) {
  while (s->sweeping && !s->disposed && s->generation == generation) {
    if (*next >= order->size())
      break;
    const int index = order->at((*next)++);
    if (s->memory.contains(index) || s->inFlight.contains(index))
      continue;
    if (s->onDisk() && QFile::exists(pngPath(s->folder, index)))
      continue;
    try {
      co_await request(s, index, true);
    } catch (...) {
    }
  }
}

} // namespace

ThumbnailCache::ThumbnailCache(QString key, ImagePageSource *source, QString supportPath,
                               ThumbnailMemoryLimits limits)
    : s_(std::make_shared<State>()) {
  s_->source = source;
  s_->supportPath = std::move(supportPath);
  s_->limits = limits;
  // The key names a folder, so only a real book hash gets one.
  if (isBookHash(key)) {
    s_->folder = thumbs::dirFor(s_->supportPath, key);
    (void)QtConcurrent::run(writeUsedMarker, s_->folder); // not awaited; failures ignored
  }
}

ThumbnailCache::~ThumbnailCache() {
  dispose();
}

QString ThumbnailCache::folder() const {
  return s_->folder;
}

bool ThumbnailCache::isSweeping() const {
  return s_->sweeping;
}

QCoro::Task<std::optional<QByteArray>> ThumbnailCache::thumb(int i) {
  std::shared_ptr<State> s = s_;
  if (s->cancelled.remove(i))
    s->inFlight.remove(i);
  QFuture<ThumbResult> result = request(s, i, false);
  co_return co_await result;
}

void ThumbnailCache::cancel(int i) {
  s_->cancelled.insert(i);
}

QCoro::Task<void> ThumbnailCache::sweep(int count, int center) {
  std::shared_ptr<State> s = s_;
  if (s->sweeping || s->disposed)
    co_return;
  s->sweeping = true;
  const quint64 generation = ++s->generation;

  QList<int> pages;
  for (int i = 0; i < count; ++i)
    pages.append(i);
  std::stable_sort(pages.begin(), pages.end(), [center](int a, int b) {
    return std::abs(qint64(a) - center) < std::abs(qint64(b) - center);
  });
  auto order = std::make_shared<const QList<int>>(std::move(pages));
  auto next = std::make_shared<qsizetype>(0);

  std::vector<QCoro::Task<void>> workers;
  for (int w = 0; w < kThumbBuildSlots; ++w)
    workers.push_back(sweepWorker(s, order, next, generation));
  bool failed = false;
  std::exception_ptr failure;
  try {
    for (auto &worker : workers)
      co_await worker;
  } catch (...) {
    failed = true;
    failure = std::current_exception();
  }
  if (s->generation == generation)
    s->sweeping = false;
  if (failed)
    std::rethrow_exception(failure);
  if (!s->disposed)
    pruneDisk(s->supportPath); // not awaited
}

void ThumbnailCache::stopSweep() {
  s_->sweeping = false;
}

void ThumbnailCache::dispose() {
  State &s = *s_;
  s.disposed = true;
  s.sweeping = false;
  s.clearMemory();
  // Each woken build takes a slot, finds the cache disposed and gives it back;
  // one still checking the disk finds its slot granted when it gets there.
  std::list<std::shared_ptr<State::Ticket>> waiters;
  waiters.splice(waiters.end(), s.normalWaiters);
  waiters.splice(waiters.end(), s.lowWaiters);
  for (const auto &waiter : waiters) {
    ++s.activeBuilds;
    waiter->granted = true;
    if (waiter->woken)
      waiter->woken->finish();
  }
}

QCoro::Task<void> ThumbnailCache::pruneDisk(QString supportPath, qint64 budget) {
  try {
    co_await awaitJob(QtConcurrent::run(pruneThumbFolders, supportPath, budget));
  } catch (...) {
  }
}

void ThumbnailCache::setStoredReadHook(std::function<void(const QString &path)> hook) {
  storedReadHook() = std::move(hook);
}

QCoro::Task<void> ThumbnailCache::deleteFor(QString supportPath, QString key) {
  try {
    co_await awaitJob(QtConcurrent::run(deleteThumbFolder, supportPath, key));
  } catch (...) {
  }
}

} // namespace parvel
