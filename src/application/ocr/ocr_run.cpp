#include "application/ocr/ocr_run.h"

#include "application/ocr/ocr_providers.h"
#include "application/providers/app_providers.h"
#include "application/shell/failure_reasons.h"
#include "core/async/await_job.h"
#include "core/text/ocr_merge.h"
#include "core/util/errors.h"
#include "data/local/formats/images/image_page_source.h"
#include "data/local/store/local_store.h"
#include "data/net/http_client.h"
#include "data/ocr/ocr_provider.h"
#include "data/ocr/ocr_provider_factory.h"
#include "data/remote/api_client.h"
#include "data/remote/secret_store.h"

#include <QPointer>
#include <QtConcurrent>

namespace parvel {

OcrRun::OcrRun(ProviderContainer &container, OcrSource source, OcrRunOptions options, QObject *parent)
    : QObject(parent), container_(container), source_(std::move(source)), options_(std::move(options)),
      store_(container.read(localStoreProvider)) {}

OcrRun::~OcrRun() {
  stop();
}

void OcrRun::stop() {
  left_ = true;
  if (job_)
    job_->cancel();
  if (provider_)
    provider_->abort();
  if (pageSource_)
    pageSource_->dispose();
}

bool OcrRun::cancel() {
  if (!job_)
    return false;
  job_->cancel();
  if (provider_)
    provider_->abort();
  return true;
}

void OcrRun::clearStored() {
  if (hash_.isEmpty())
    return;
  store_->clearOcrResults(hash_);
  stored_ = 0;
}

QCoro::Task<> OcrRun::open() {
  QPointer<OcrRun> self(this);
  const OcrSource source = source_;
  OpenedOcrSource opened = co_await openOcrSource(source);
  if (!self) {
    if (opened.pageSource)
      opened.pageSource->dispose();
    co_return;
  }
  hash_ = opened.hash;
  pages_ = std::move(opened.pages);
  pageSource_ = std::move(opened.pageSource);
  if (left_ && pageSource_)
    pageSource_->dispose(); // stopped while the source opened
  stored_ = int(store_->ocrCheckpoint(hash_).size());
  open_ = true;
}

// The store's truncating checkpoint syncs the disk, which can take long on a
// busy machine: it runs on a worker, and the run moves on once it is done.
QCoro::Task<> OcrRun::checkpoint() {
  ++checkpoints_;
  co_await awaitJob(store_->checkpointInBackground(LocalStore::CheckpointMode::truncate));
}

QCoro::Task<OcrRun::Outcome> OcrRun::run(OcrRunSettings settings) {
  if (running_ || !open_)
    co_return Outcome::left;
  QPointer<OcrRun> self(this);
  running_ = true;
  const Outcome outcome = co_await runJob(std::move(settings));
  if (self)
    running_ = false;
  co_return outcome;
}

QCoro::Task<OcrRun::Outcome> OcrRun::runJob(OcrRunSettings settings) {
  QPointer<OcrRun> self(this);
  const int storedBefore = stored_;
  if (const std::optional<Outcome> ended = co_await startJob(settings))
    co_return *ended;
  const std::shared_ptr<OcrJob> job = job_;

  // At function scope: GCC 12 ends block-scope locals of a coroutine too early
  // across a suspension.
  bool failed = false;
  bool recognitionFailed = false;
  QString failure;
  try {
    switch (co_await storePages(job)) {
    case PagesEnd::left:
      co_return Outcome::left;
    case PagesEnd::finished:
      co_return co_await writeOutput(job, settings);
    case PagesEnd::cancelled:
      break;
    }
  } catch (const std::exception &e) {
    failed = true;
    if (const auto *ocr = dynamic_cast<const OcrException *>(&e)) {
      failure = ocr->message();
      recognitionFailed = true;
    } else {
      failure = loggedFailureReason(u"recognition run", e);
    }
  }
  if (failed) {
    if (gone(self) || !co_await checkpointAndStay())
      co_return Outcome::left;
    error_ = failure;
    stored_ = recognitionFailed ? storedPages() : storedBefore;
    co_return Outcome::failed;
  }
  // Ended by a cancellation.
  if (gone(self) || !co_await checkpointAndStay())
    co_return Outcome::left;
  stored_ = storedPages();
  co_return Outcome::cancelled;
}

bool OcrRun::gone(const QPointer<OcrRun> &self) {
  return !self || self->left_;
}

int OcrRun::storedPages() const {
  return int(store_->ocrCheckpoint(hash_).size());
}

QCoro::Task<bool> OcrRun::checkpointAndStay() {
  QPointer<OcrRun> self(this);
  co_await checkpoint();
  co_return !gone(self);
}

QCoro::Task<std::optional<OcrRun::Outcome>> OcrRun::startJob(OcrRunSettings settings) {
  QPointer<OcrRun> self(this);
  const std::shared_ptr<ApiClient> api = container_.read(apiClientProvider);
  const std::shared_ptr<SecretStore> secrets = container_.read(ocrSecretStoreProvider);
  const OcrProviderOptions providerOptions = options_.provider;

  // Every service is asked over HTTP: its module loads while the provider is
  // made, not on this thread at the first request. No page is read until it
  // has loaded: a page job that starts a pool thread from this thread would
  // wait for the loader's lock as long as the load holds it.
  QFuture<void> netLoaded = HttpClient::preload();
  std::shared_ptr<OcrProvider> provider;
  try {
    provider = co_await buildOcrProvider(api, *secrets, providerOptions);
  } catch (const std::exception &e) {
    if (gone(self))
      co_return Outcome::left;
    error_ = errorText(e);
    done_ = stored_;
    co_return Outcome::failed;
  }
  if (gone(self))
    co_return Outcome::left;

  provider_ = provider;
  auto job = std::make_shared<OcrJob>(provider, pages_, store_->ocrCheckpoint(hash_), settings.lang,
                                      options_.pause, options_.clock);
  job_ = job;
  done_ = int(job->results().size());
  total_ = int(pages_.size());
  failed_.clear();
  error_.clear();
  currentPage_.clear();
  emit started();
  try {
    co_await awaitJob(std::move(netLoaded));
  } catch (...) {
    // A module that failed to load is told by the first request.
  }
  if (gone(self))
    co_return Outcome::left;
  co_return std::nullopt;
}

QCoro::Task<OcrRun::PagesEnd> OcrRun::storePages(std::shared_ptr<OcrJob> job) {
  QPointer<OcrRun> self(this);
  LocalStore *store = store_;
  const QString hash = hash_;
  std::optional<QString> givenUp;
  OcrProgress event;
  QFuture<void> settling;
  QCoro::AsyncGenerator<OcrProgress> events = job->run();
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
    // Gone: the page that arrives now is not stored, and the job stops here.
    if (gone(self))
      co_return PagesEnd::left;
    event = *it;
    if (event.failed) {
      givenUp = event.failed;
      failed_.append(*event.failed);
    }
    if (event.page) {
      // A background checkpoint may hold the log's lock for its sync: the
      // row waits for it here, with the thread free, instead of sleeping
      // in SQLite's busy wait. The store outlives the run, so the row
      // is written even if the run went meanwhile.
      settling = store->backgroundCheckpointsDone();
      if (!settling.isFinished())
        co_await awaitJob(std::move(settling));
      // A blank page is stored too (a re-run skips it); a given-up one is
      // not, so the next run tries it again.
      if (givenUp != event.page)
        store->putOcrResult(hash, *event.page, job->results().value(*event.page));
      givenUp.reset();
      if (gone(self))
        co_return PagesEnd::left;
      if (++sinceCheckpoint_ >= options_.checkpointEvery) {
        sinceCheckpoint_ = 0;
        // The log's sync to disk takes tens of milliseconds: not on this thread.
        store->checkpointInBackground();
        ++checkpoints_;
      }
      currentPage_ = *event.page;
    }
    done_ = event.done;
    total_ = event.total;
    if (event.finished)
      co_return PagesEnd::finished;
    if (!event.cancelled)
      emit progressed();
  }
  co_return PagesEnd::cancelled;
}

QCoro::Task<OcrRun::Outcome> OcrRun::writeOutput(std::shared_ptr<OcrJob> job, OcrRunSettings settings) {
  QPointer<OcrRun> self(this);
  const QStringList names = job->pageNames();
  const QHash<QString, QString> results = job->results();
  const bool markers = settings.markers;
  const bool merge = settings.merge;
  const QString out = ocrOutputPath(source_.path);
  // The job is made in its own statement: GCC 12 destroys a lambda
  // temporary of an awaited expression twice.
  QFuture<void> writing = QtConcurrent::run([names, results, markers, merge, out] {
    QString text = OcrJob::assemble(names, results, markers);
    if (merge)
      text = mergeOcrLineBreaks(text);
    writeOcrOutput(out, text);
  });
  co_await awaitJob(std::move(writing));
  if (!self || !co_await checkpointAndStay())
    co_return Outcome::left;
  output_ = out;
  stored_ = storedPages();
  co_return Outcome::done;
}

} // namespace parvel
