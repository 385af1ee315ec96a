#pragma once

#include "core/async/shared_task.h"
#include "data/sync/remote_records.h"
#include "data/sync/sync_backend.h"
#include "domain/models/book.h"
#include "domain/models/sync_result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace parvel {

class LocalStore;

// The series rows as the synchronisation reads and writes them. The library's
// series live with the folder scanning; this is the narrow view the sync needs.
class SeriesSyncStore {
public:
  virtual ~SeriesSyncStore() = default;
  // Deleted series included; none when unknown.
  virtual std::optional<SeriesRecord> seriesByUuid(const QString &uuid) = 0;
  // Inserts or updates the series of that uuid from a pulled record; the local
  // folder link is never touched and no change key is recorded.
  virtual void upsertSeriesFromRemote(const SeriesRecord &series) = 0;
};

// Keeps the local library and the account in step: a debounced push of the
// changed records, a single-flight full sync (push, then a newer-wins pull)
// and the upload and download of book files. GUI thread only.
class SyncService {
public:
  using SessionTest = std::function<QCoro::Task<bool>()>;

  SyncService(LocalStore &store, SyncBackend &backend, SessionTest hasSession,
              QString legacyDeviceName = QString::fromLatin1(kLegacyDeviceName),
              SeriesSyncStore *series = nullptr);
  ~SyncService();
  SyncService(const SyncService &) = delete;
  SyncService &operator=(const SyncService &) = delete;

  // The pause after the last change before the push (5 s) and the longest
  // wait of waitIdle (3 s); shorter in tests.
  void setPushDelay(std::chrono::milliseconds d) { pushDelay_ = d; }
  void setIdleWaitLimit(std::chrono::milliseconds d) { idleLimit_ = d; }
  // Where the failure of a timer-started push goes; the application log by default.
  void setUncaughtHandler(std::function<void(const QString &)> handler) { uncaught_ = std::move(handler); }

  // (Re)starts the push timer: a burst of changes ends in one push.
  void schedulePush();
  bool pushPending() const { return pushTimer_.isActive(); }

  // Sends every changed record in one request and then clears exactly the
  // change keys it read (each only while unchanged since). Without a session
  // it only checkpoints the database.
  QCoro::Task<> push();
  // Push, pull and store the service's time; never fails. Callers during a run
  // share its result.
  QCoro::Task<SyncResult> syncAll();
  bool isSyncing() const { return running_.isValid() && !running_.isFinished(); }
  // Merges the records changed on the service since the last full sync and
  // returns the service's time (the current time without a session).
  QCoro::Task<Instant> pull();
  // Waits for a running full sync, at most the idle limit.
  QCoro::Task<> waitIdle();

  // Uploads the book's file, records its storage path and pushes at once. A
  // stored file whose follow-up push failed still counts as uploaded.
  QCoro::Task<> uploadBookPath(Book book, QString path);
  QCoro::Task<QByteArray> downloadBookBytes(QString bookHash);

private:
  QCoro::Task<SyncResult> syncAllInner();
  QCoro::Task<std::optional<Instant>> pullInner();
  QCoro::Task<> timedPush();
  void mergeBook(const QJsonObject &record);

  LocalStore &store_;
  SyncBackend &backend_;
  SessionTest hasSession_;
  QString legacyDeviceName_;
  SeriesSyncStore *series_;
  QTimer pushTimer_;
  SharedTask<SyncResult> running_;
  std::chrono::milliseconds pushDelay_{5000};
  std::chrono::milliseconds idleLimit_{3000};
  std::function<void(const QString &)> uncaught_;
};

} // namespace parvel
