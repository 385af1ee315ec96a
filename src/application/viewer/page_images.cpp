/*
 * Keeps decoded page pictures in a hash by page number and fills it through coroutines. get() and
 * prefetch() find or make the entry and call start(), which stamps it with a fresh token and
 * spawns load(). load() reads the bytes, decodes them in a background job, and stores the outcome
 * only if the entry still holds its token, then emits ready(). Entries, tokens and counters have
 * no lock, so calls belong on the object's own thread.
 */
#include "application/viewer/page_images.h"

#include "application/async/spawn.h"
#include "data/async/await_job.h"
#include "data/local/formats/images/image_page_source.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QtConcurrent>

#include <chrono>

namespace parvel {

PageImages::PageImages(std::shared_ptr<ImagePageSource> source, int capacity, QObject *parent)
    : QObject(parent), source_(std::move(source)), capacity_(std::max(1, capacity)) {}

PageImages::~PageImages() = default;

void PageImages::setCapacity(int capacity) {
  capacity_ = std::max(1, capacity);
  // No entry has the key -1, so no page is protected from this eviction.
  evict(-1);
}

qint64 PageImages::cachedBytes() const {
  qint64 n = 0;
  for (const Entry &e : entries_)
    n += e.image.sizeInBytes();
  return n;
}

void PageImages::clear() {
  // A load under way then finds no entry with its token and drops its result; running_ falls only
  // when that load ends.
  entries_.clear();
}

PageImages::Shown PageImages::get(int page, QSize box, DecodeFit fit) {
  if (page < 0 || page >= source_->count())
    return Shown{{}, false, true, {}};
  Entry &e = entries_[page];
  e.used = ++clock_;
  const bool current = !e.image.isNull() && e.imageBox == box && e.imageFit == fit;
  // A broken page is not asked for again, and a decode under way for the same box and fit is not
  // doubled.
  if (!current && !e.broken && !(e.loading && e.wantBox == box && e.wantFit == fit))
    start(page, e, box, fit);
  // Copied before evict(), because erasing other entries from the hash may invalidate the
  // reference e.
  Shown shown{e.image, current, e.broken, e.natural};
  evict(page);
  return shown;
}

PageImages::Shown PageImages::peek(int page) const {
  const auto it = entries_.constFind(page);
  if (it == entries_.cend())
    return {};
  return Shown{it->image, false, it->broken, it->natural};
}

void PageImages::prefetch(int page, QSize box, DecodeFit fit) {
  if (page < 0 || page >= source_->count())
    return;
  const bool known = entries_.contains(page);
  Entry &e = entries_[page];
  // Only a new entry is stamped, so prefetching a known page does not make it look recently shown.
  if (!known)
    e.used = ++clock_;
  const bool current = !e.image.isNull() && e.imageBox == box && e.imageFit == fit;
  if (!current && !e.broken && !(e.loading && e.wantBox == box && e.wantFit == fit))
    start(page, e, box, fit);
  evict(page);
}

bool PageImages::isReady(int page, QSize box, DecodeFit fit) const {
  const auto it = entries_.constFind(page);
  // A broken page counts as ready: no picture will follow until it is retried.
  return it != entries_.cend() &&
         (it->broken || (!it->image.isNull() && it->imageBox == box && it->imageFit == fit));
}

void PageImages::retryBroken(int page) {
  const auto it = entries_.find(page);
  if (it != entries_.end() && it->broken)
    entries_.erase(it);
}

void PageImages::start(int page, Entry &entry, QSize box, DecodeFit fit) {
  entry.loading = true;
  entry.wantBox = box;
  entry.wantFit = fit;
  entry.token = nextToken_++;
  ++running_;
  starting_ = true;
  spawn(load(page, entry.token, box, fit));
  starting_ = false;
}

QCoro::Task<> PageImages::load(int page, quint64 token, QSize box, DecodeFit fit) {
  QPointer<PageImages> self(this);
  // This share keeps the source alive across the awaits, even if the PageImages is destroyed
  // meanwhile.
  std::shared_ptr<ImagePageSource> source = source_;
  QImage image;
  QSize natural;
  try {
    QCoro::Task<QByteArray> reading = source->page(page);
    const QByteArray bytes = co_await std::move(reading);
    if (!self) {
      co_return;
    }
    auto job = [bytes, box, fit] {
      std::pair<QImage, QSize> out{decodePageImage(bytes, box, fit), pageImageSize(bytes)};
      return out;
    };
    QCoro::Task<std::pair<QImage, QSize>> decoding = awaitJob(QtConcurrent::run(job));
    std::pair<QImage, QSize> decoded = co_await std::move(decoding);
    image = std::move(decoded.first);
    natural = decoded.second;
  } catch (const std::exception &) {
    image = QImage(); // a page that cannot be read shows as broken
  }
  // Both jobs can end before their awaits look (a busy GUI thread): the
  // result then lands in a later turn, so `ready` never comes inside the
  // get() or prefetch() that asked, which hands out the picture shown until then.
  if (self && self->starting_) {
    QCoro::Task<> later = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(later);
  }
  if (!self)
    co_return;
  // Counted down before the token check, so a load whose result is dropped leaves the count too.
  --running_;
  const auto it = entries_.find(page);
  if (it == entries_.end() || it->token != token)
    co_return; // evicted or asked again at another size meanwhile
  it->loading = false;
  if (image.isNull()) {
    it->broken = true;
  } else {
    it->image = std::move(image);
    it->imageBox = box;
    it->imageFit = fit;
    if (natural.isValid())
      it->natural = natural;
  }
  emit ready(page);
}

void PageImages::evict(int keep) {
  // With capacity 2, stamps 5, 3 and 7, and the page stamped 7 kept, the entry stamped 3 goes.
  while (entries_.size() > capacity_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it.key() != keep && (oldest == entries_.end() || it->used < oldest->used))
        oldest = it;
    if (oldest == entries_.end())
      return;
    entries_.erase(oldest);
  }
}

} // namespace parvel
