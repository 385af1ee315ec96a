#pragma once
// One recognition run of one source, apart from any screen: opens the source,
// builds the provider from the settings, runs the job, keeps every recognised
// page in the store so an interrupted run resumes, checkpoints the store's log
// and writes "<source>_ocr.txt". A screen starts it, shows its progress and
// cancels it.

#include "application/ocr/ocr_job.h"
#include "application/ocr/ocr_source.h"
#include "application/providers/provider_container.h"
#include "domain/models/ocr_options.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace parvel {

class LocalStore;
class ImagePageSource;
class OcrProvider;

struct OcrRunOptions {
  std::shared_ptr<OcrClock> clock = systemOcrClock();
  std::chrono::milliseconds pause = OcrJob::kPause;
  OcrProviderOptions provider;
  // Page events between two write-ahead-log checkpoints.
  int checkpointEvery = 25;
};

// What the person chose for one run.
struct OcrRunSettings {
  QString lang = QStringLiteral("ko");
  bool merge = true;
  bool markers = false;
};

class OcrRun : public QObject {
  Q_OBJECT
public:
  enum class Outcome {
    done,      // every page has a result and the file is written
    cancelled, // cancel(): the pages that arrived are kept
    failed,    // error() says why
    left,      // stop() or the run's end: nothing more was stored
  };

  OcrRun(ProviderContainer &container, OcrSource source, OcrRunOptions options = {},
         QObject *parent = nullptr);
  ~OcrRun() override;

  // Lists the source's pages and counts those already stored. Throws the
  // loader's error.
  QCoro::Task<> open();
  bool isOpen() const { return open_; }
  const OcrSource &source() const { return source_; }
  const OcrRunOptions &options() const { return options_; }
  const QString &hash() const { return hash_; }
  int pageCount() const { return int(pages_.size()); }
  int storedCount() const { return stored_; }

  // One run over the pages without a row: started() once the provider is
  // built and the job made, progressed() after each page or failure event.
  // Each page's row is written before the next page loads (blank pages as
  // empty rows, given-up pages not at all). At most one at a time.
  QCoro::Task<Outcome> run(OcrRunSettings settings);
  bool isRunning() const { return running_; }
  // Stops the run now: the request in flight is aborted too (its page is sent
  // again by the next run). False when no job was made yet.
  bool cancel();
  // The caller is going: the job stops at its next page, the request in
  // flight ends now, nothing more is stored, and the PDF renderer lets go of
  // the document.
  void stop();
  // Forgets every stored page of the source.
  void clearStored();

  int done() const { return done_; }
  int total() const { return total_; }
  const QString &currentPage() const { return currentPage_; }
  const QStringList &failedPages() const { return failed_; }
  const QString &error() const { return error_; }
  const QString &outputPath() const { return output_; }
  int checkpointsMade() const { return checkpoints_; }
  int eventsSinceCheckpoint() const { return sinceCheckpoint_; }

signals:
  void started();
  void progressed();

private:
  // How the job's events ended.
  enum class PagesEnd { finished, cancelled, left };

  // Its steps: the provider built and the job made (an outcome when it ends
  // there), every page event stored, and the file written.
  QCoro::Task<Outcome> runJob(OcrRunSettings settings);
  QCoro::Task<std::optional<Outcome>> startJob(OcrRunSettings settings);
  QCoro::Task<PagesEnd> storePages(std::shared_ptr<OcrJob> job);
  QCoro::Task<Outcome> writeOutput(std::shared_ptr<OcrJob> job, OcrRunSettings settings);
  QCoro::Task<> checkpoint();
  // Checkpoints; false when the run went or was stopped meanwhile.
  QCoro::Task<bool> checkpointAndStay();
  // Gone, or told to stop: nothing more is stored or shown.
  static bool gone(const QPointer<OcrRun> &self);
  int storedPages() const;

  ProviderContainer &container_;
  OcrSource source_;
  OcrRunOptions options_;
  LocalStore *store_;

  QString hash_;
  QList<OcrPageInput> pages_;
  std::shared_ptr<ImagePageSource> pageSource_;
  bool open_ = false;
  bool left_ = false;
  bool running_ = false;
  int stored_ = 0;
  std::shared_ptr<OcrJob> job_;
  std::shared_ptr<OcrProvider> provider_;
  int done_ = 0;
  int total_ = 0;
  QString currentPage_;
  QStringList failed_;
  QString error_;
  QString output_;
  int sinceCheckpoint_ = 0;
  int checkpoints_ = 0;
};

} // namespace parvel
