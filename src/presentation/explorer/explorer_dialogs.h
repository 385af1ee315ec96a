#pragma once
// The explorer's own dialogs: one text question (rename, new folder, archive
// name, path) and the information dialog of an entry.

#include "application/explorer/explorer_rules.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace parvel::fileops {
struct TransferControl;
}

namespace parvel {

struct TextQuestion {
  QString objectName;
  QString title;
  QString initial;
  QString actionLabel;
  QString suffix; // shown after the field (".zip"); empty for none
};

// The trimmed answer of the filled button or of Enter; none for "취소" or any
// other way of closing.
QCoro::Task<std::optional<QString>> askText(QWidget *parent, TextQuestion question);

// The information dialog: the entry's place, type, content, size and time,
// computed in a background job; a spinner until then (and for good when the
// job fails). Not awaited.
void showEntryInfo(QWidget *parent, const explorer::Entry &entry);

// The modal dialog of a running paste: which item it copies or moves (and
// which of how many), how far that item is, and "취소". Esc, the button and
// closing the window all cancel; the dialog stays until the job has stopped.
class TransferDialog : public QDialog {
  Q_OBJECT
public:
  TransferDialog(QWidget *parent, bool move);
  ~TransferDialog() override;
  // The item now being transferred, shown by name, and its job's control.
  void setItem(const QString &name, int index, int count, std::shared_ptr<fileops::TransferControl> control);
  bool cancelled() const { return cancelled_; }
  void finish();
  QString itemText() const;
  QString progressText() const;
  QProgressBar *progressBar() const { return bar_; }

signals:
  void progressShown(); // the progress line was updated

public slots:
  void reject() override;

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  void showProgress();

  bool move_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  std::shared_ptr<fileops::TransferControl> control_;
  QLabel *item_ = nullptr;
  QLabel *progress_ = nullptr;
  QProgressBar *bar_ = nullptr;
  QPushButton *cancel_ = nullptr;
  QTimer *tick_ = nullptr;
};

} // namespace parvel
