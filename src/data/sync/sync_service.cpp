#include "data/sync/sync_service.h"

#include "core/async/await_job.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/log_categories.h"
#include "data/local/store/local_store.h"
#include "data/remote/http_error.h"

#include <QDebug>
#include <QHash>

namespace parvel {

namespace {

// No answer at all: the machine is offline or the service unreachable.
bool isOffline(const std::exception &e) {
  const auto *h = dynamic_cast<const HttpError *>(&e);
  return h && (h->cause() == HttpError::Cause::Connection || h->cause() == HttpError::Cause::Timeout);
}

} // namespace

SyncService::SyncService(LocalStore &store, SyncBackend &backend, SessionTest hasSession,
                         QString legacyDeviceName, SeriesSyncStore *series)
    : store_(store), backend_(backend), hasSession_(std::move(hasSession)),
      legacyDeviceName_(std::move(legacyDeviceName)), series_(series),
      uncaught_([](const QString &text) { appLog(text); }) {
  pushTimer_.setSingleShot(true);
  QObject::connect(&pushTimer_, &QTimer::timeout, &pushTimer_, [this] { timedPush(); });
}

SyncService::~SyncService() = default;

void SyncService::schedulePush() {
  pushTimer_.start(pushDelay_);
}

// Nobody awaits a push the timer started: its failure is logged here, and the
// change keys stay for the next push.
QCoro::Task<> SyncService::timedPush() {
  QString failure;
  try {
    co_await push();
  } catch (const std::exception &e) {
    failure = errorText(e);
  } catch (...) {
    failure = QStringLiteral("unknown failure");
  }
  if (!failure.isNull() && uncaught_)
    uncaught_(QStringLiteral("UNCAUGHT: ") + logValue(failure));
}

QCoro::Task<> SyncService::push() {
  // The truncating checkpoint syncs the disk: on the GUI thread it froze the
  // window for as long as a busy disk took (741 ms once, 5 s after a 1 GiB
  // book was stored). It runs on the store's checkpoint worker instead, and
  // the push goes on once it is done.
  co_await awaitJob(store_.checkpointInBackground(LocalStore::CheckpointMode::truncate));
  if (!co_await hasSession_())
    co_return;

  // The keys and their records are read in one go, without a pause between.
  const QList<DirtyKey> keys = store_.dirtyKeys();
  if (keys.isEmpty())
    co_return;
  QList<DirtyKey> sent;
  PushPayload payload;
  for (const DirtyKey &k : keys) {
    const qsizetype colon = k.key.indexOf(u':');
    const QString kind = colon < 0 ? k.key : k.key.left(colon);
    const QString id = colon < 0 ? QString() : k.key.mid(colon + 1);
    if (kind == u"book") {
      if (const auto b = store_.book(id))
        payload.books.append(remote::bookRecord(*b));
    } else if (kind == u"progress") {
      if (const auto p = store_.progress(id))
        payload.progress.append(remote::progressRecord(*p));
    } else if (kind == u"bookmark") {
      if (const auto b = store_.bookmarkById(id))
        payload.bookmarks.append(remote::bookmarkRecord(*b));
    } else if (kind == u"highlight") {
      if (const auto h = store_.highlight(id))
        payload.highlights.append(remote::highlightRecord(*h));
    } else if (kind == u"series") {
      // Without the series rows at hand the key waits for a push that can read them.
      if (!series_)
        continue;
      if (const auto s = series_->seriesByUuid(id))
        payload.series.append(remote::seriesRecord(*s));
    } else if (kind == u"session") {
      bool ok = false;
      const qint64 row = id.toLongLong(&ok);
      if (const auto s = store_.sessionByRowId(ok ? row : -1))
        payload.sessions.append(remote::sessionRecord(*s, legacyDeviceName_));
    }
    sent.append(k);
  }
  co_await backend_.push(std::move(payload));
  // Only the keys read above, and each only while it was not recorded again
  // during the request.
  store_.clearDirty(sent);
}

QCoro::Task<SyncResult> SyncService::syncAll() {
  if (!isSyncing())
    running_ = SharedTask<SyncResult>::start(syncAllInner());
  const SharedTask<SyncResult> run = running_;
  co_return co_await run.wait();
}

QCoro::Task<SyncResult> SyncService::syncAllInner() {
  QString failure;
  bool offline = false;
  try {
    if (!co_await hasSession_())
      co_return SyncResult::skipped(QStringLiteral("not signed in"));
    co_await push();
    const std::optional<Instant> serverTime = co_await pullInner();
    // The session ended half-way: the records were not fetched, so the time stays.
    if (!serverTime)
      co_return SyncResult::skipped(QStringLiteral("not signed in"));
    store_.setLastSyncedAt(*serverTime);
    // Not awaited: the sync is over once its time is stored, and a sign-in
    // right after it must start a sync of its own rather than join this one.
    (void)store_.checkpointInBackground(LocalStore::CheckpointMode::truncate);
    co_return SyncResult::success();
  } catch (const std::exception &e) {
    offline = isOffline(e);
    failure = errorText(e);
  } catch (...) {
    failure = QStringLiteral("unknown failure");
  }
  qCDebug(lcSync).noquote() << "[sync] full sync failed:" << failure;
  co_return offline ? SyncResult::skipped(QStringLiteral("offline")) : SyncResult::error(failure);
}

QCoro::Task<Instant> SyncService::pull() {
  const std::optional<Instant> t = co_await pullInner();
  co_return t.value_or(Instant::now());
}

void SyncService::mergeBook(const QJsonObject &record) {
  const remote::PulledBook r = remote::readBook(record);
  const std::optional<Book> local = store_.book(r.hash);
  if (!local) {
    Book b;
    b.hash = r.hash;
    b.title = r.title;
    b.localPath = store_.mappedPathForHash(r.hash).value_or(QString());
    b.encoding = r.encoding;
    b.charCount = r.charCount;
    if (r.hasFile)
      b.storagePath = r.hash;
    b.updatedAt = r.updatedAt;
    b.type = r.type;
    b.readingDir = r.readingDir;
    store_.putBook(b, MarkDirty::No);
    return;
  }
  if (!(local->updatedAt < r.updatedAt))
    return;
  // Title, size, encoding and kind of a book this machine has stay its own.
  Book b = *local;
  if (r.hasFile)
    b.storagePath = r.hash;
  if (r.readingDir)
    b.readingDir = r.readingDir;
  b.updatedAt = r.updatedAt;
  store_.putBook(b, MarkDirty::No);
}

QCoro::Task<std::optional<Instant>> SyncService::pullInner() {
  if (!co_await hasSession_())
    co_return std::nullopt;
  const RemoteState state = co_await backend_.pull(store_.lastSyncedAt());

  // Everything below runs without a pause; nothing written records a change key.
  for (const QJsonObject &r : state.books)
    mergeBook(r);
  qCDebug(lcSync).noquote() << QStringLiteral("[sync] pull: books=%1 progress=%2 bookmarks=%3")
                                   .arg(state.books.size())
                                   .arg(state.progress.size())
                                   .arg(state.bookmarks.size());

  for (const QJsonObject &r : state.progress) {
    const ReadingProgress p = remote::readProgress(r);
    const std::optional<ReadingProgress> local = store_.progress(p.bookHash);
    if (!local || local->updatedAt < p.updatedAt)
      store_.putProgress(p, MarkDirty::No);
  }

  QHash<QString, Instant> bookmarkTimes;
  for (const Bookmark &b : store_.allBookmarks())
    bookmarkTimes.insert(b.id, b.updatedAt);
  for (const QJsonObject &r : state.bookmarks) {
    const Bookmark b = remote::readBookmark(r);
    const auto it = bookmarkTimes.constFind(b.id);
    if (it == bookmarkTimes.cend() || *it < b.updatedAt) {
      store_.putBookmark(b, MarkDirty::No);
      bookmarkTimes.insert(b.id, b.updatedAt);
    }
  }

  QHash<QString, Instant> highlightTimes;
  for (const Highlight &h : store_.allHighlights())
    highlightTimes.insert(h.id, h.updatedAt);
  for (const QJsonObject &r : state.highlights) {
    const Highlight h = remote::readHighlight(r);
    const auto it = highlightTimes.constFind(h.id);
    if (it == highlightTimes.cend() || *it < h.updatedAt) {
      store_.putHighlight(h, MarkDirty::No);
      highlightTimes.insert(h.id, h.updatedAt);
    }
  }

  if (series_) {
    for (const QJsonObject &r : state.series) {
      const SeriesRecord s = remote::readSeries(r);
      const std::optional<SeriesRecord> local = series_->seriesByUuid(s.uuid);
      if (local && !(local->updatedAt < s.updatedAt))
        continue;
      series_->upsertSeriesFromRemote(s);
    }
  }

  for (const QJsonObject &r : state.sessions)
    store_.insertRemoteSession(r);

  co_return state.serverTime;
}

QCoro::Task<> SyncService::waitIdle() {
  if (!isSyncing())
    co_return;
  const SharedTask<SyncResult> run = running_;
  co_await run.waitFor(idleLimit_);
}

QCoro::Task<> SyncService::uploadBookPath(Book book, QString path) {
  co_await backend_.uploadFilePath(book.hash, path);
  Book::Changes changes;
  changes.storagePath = book.hash;
  store_.putBook(book.copyWith(Instant::now(), changes));
  // The file is stored; a failed push leaves the book's key for the next one.
  QString failure;
  try {
    co_await push();
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  if (!failure.isNull())
    qCDebug(lcSync).noquote() << "[sync] push after upload failed:" << failure;
}

QCoro::Task<QByteArray> SyncService::downloadBookBytes(QString bookHash) {
  co_return co_await backend_.downloadFile(std::move(bookHash));
}

} // namespace parvel
