#pragma once
// Turns an image book or a scanned PDF into "<source>_ocr.txt": lists the
// pages, runs one recognition job at a time with live progress, keeps every
// recognised page in the store so an interrupted run resumes, writes the text
// and closes with its path when the user opens it.

#include "application/ocr/ocr_job.h"
#include "application/ocr/ocr_source.h"
#include "application/providers/provider_container.h"
#include "data/ocr/ocr_provider_factory.h"
#include "presentation/ui/navigator.h"

#include <QCoroTask>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace parvel {

class ApiClient;
class LinearProgress;
class LiveLabel;
class LocalStore;
class SecretStore;

struct OcrRunOptions {
  std::shared_ptr<OcrClock> clock = systemOcrClock();
  std::chrono::milliseconds pause = OcrJob::kPause;
  OcrProviderOptions provider;
  // Page events between two write-ahead-log checkpoints.
  int checkpointEvery = 25;
};

class OcrRunScreen : public Page {
  Q_OBJECT
public:
  enum class Phase { setup, running, done, error };

  using Options = OcrRunOptions;

  OcrRunScreen(ProviderContainer &container, OcrSource source, Options options = {},
               QWidget *parent = nullptr);
  ~OcrRunScreen() override;

  Phase phase() const { return phase_; }
  bool pagesReady() const { return pagesReady_; }
  const QString &sourceError() const { return sourceError_; }
  const QString &sourceHash() const { return hash_; }
  int pageCount() const { return int(pages_.size()); }
  int storedCount() const { return stored_; }
  int done() const { return done_; }
  int total() const { return total_; }
  const QString &currentPage() const { return currentPage_; }
  const QStringList &failedPages() const { return failed_; }
  const QString &error() const { return error_; }
  const QString &outputPath() const { return output_; }
  // Whether a job (or its provider's build) is under way.
  bool isJobPending() const { return pending_; }
  int checkpointsMade() const { return checkpoints_; }
  int eventsSinceCheckpoint() const { return sinceCheckpoint_; }

protected:
  void closing() override;

private:
  QCoro::Task<> openSource();
  void start();
  QCoro::Task<> run();
  QCoro::Task<> resetStored();
  QCoro::Task<> checkpoint();
  void stopWork();
  void setPhase(Phase phase);
  void showSetup();
  void showRunning();
  void warmUpFonts();
  QWidget *buildSetup();
  QWidget *buildRunning();
  QWidget *buildDone();
  QWidget *buildError();

  ProviderContainer &container_;
  OcrSource source_;
  Options options_;
  LocalStore *store_;

  QString hash_;
  QList<OcrPageInput> pages_;
  std::shared_ptr<ImagePageSource> pageSource_;
  bool pagesReady_ = false;
  QString sourceError_;
  int stored_ = 0;
  QString lang_ = QStringLiteral("ko");
  bool merge_ = true;
  bool markers_ = false;
  Phase phase_ = Phase::setup;
  std::shared_ptr<OcrJob> job_;
  std::shared_ptr<OcrProvider> provider_;
  bool pending_ = false;
  int done_ = 0;
  int total_ = 0;
  QString currentPage_;
  QStringList failed_;
  QString error_;
  QString output_;
  int sinceCheckpoint_ = 0;
  int checkpoints_ = 0;

  QStackedWidget *body_;
  QLabel *sourceErrorLabel_;
  // setup
  QLabel *totalLabel_;
  QLabel *stoppedLabel_; // after a cancelled run
  bool stopped_ = false;
  QLabel *storedLabel_;
  QLabel *costLabel_;
  QComboBox *langBox_;
  QCheckBox *mergeBox_;
  QCheckBox *markersBox_;
  QPushButton *startButton_;
  QPushButton *resetButton_;
  // running
  LinearProgress *progress_;
  LiveLabel *countLabel_;
  LiveLabel *pageLabel_;
  QLabel *failedLabel_;
  QListWidget *failedList_;
  QPushButton *cancelButton_;
  // done
  QLabel *doneLabel_;
  QLabel *doneFailedLabel_;
  QLabel *savedLabel_;
  // error
  QLabel *errorLabel_;
};

// Pushes the run screen for a source and waits: the text file's path when the
// user chose to open it, none otherwise. The caller opens the path as a text book.
QCoro::Task<std::optional<QString>> openOcrRun(Navigator &nav, ProviderContainer &container, OcrSource source,
                                               OcrRunOptions options = {});

} // namespace parvel
