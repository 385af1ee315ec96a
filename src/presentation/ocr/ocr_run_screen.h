#pragma once
// The screen of a recognition run (OcrRun) that turns an image book or a
// scanned PDF into "<source>_ocr.txt": shows the pages and what is already
// stored, starts one run at a time, shows its live progress, cancels it, and
// closes with the text file's path when the user opens it.

#include "application/ocr/ocr_run.h"
#include "application/providers/provider_container.h"
#include "presentation/ui/navigator.h"

#include <QCoroTask>
#include <QStringList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace parvel {

class LinearProgress;
class LiveLabel;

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
  const QString &sourceHash() const { return ocr_->hash(); }
  int pageCount() const { return ocr_->pageCount(); }
  int storedCount() const { return ocr_->storedCount(); }
  int done() const { return ocr_->done(); }
  int total() const { return ocr_->total(); }
  const QString &currentPage() const { return ocr_->currentPage(); }
  const QStringList &failedPages() const { return ocr_->failedPages(); }
  const QString &error() const { return ocr_->error(); }
  const QString &outputPath() const { return ocr_->outputPath(); }
  // Whether a job (or its provider's build) is under way.
  bool isJobPending() const { return pending_; }
  int checkpointsMade() const { return ocr_->checkpointsMade(); }
  int eventsSinceCheckpoint() const { return ocr_->eventsSinceCheckpoint(); }

protected:
  void closing() override;

private:
  QCoro::Task<> openSource();
  void start();
  QCoro::Task<> run();
  QCoro::Task<> resetStored();
  void setPhase(Phase phase);
  void showSetup();
  void showRunning();
  void warmUpFonts();
  QWidget *buildSetup();
  QWidget *buildRunning();
  QWidget *buildDone();
  QWidget *buildError();

  ProviderContainer &container_;
  OcrRun *ocr_;

  bool pagesReady_ = false;
  QString sourceError_;
  QString lang_;
  bool merge_ = true;
  bool markers_ = false;
  Phase phase_ = Phase::setup;
  bool pending_ = false;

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
