#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace parvel {

// A titled dialog of fields with "취소" and a filled action. The action runs
// the check: a message keeps the dialog open and shows it in the error line;
// none closes the dialog with yes. Any other close answers no.
class FormDialog : public QDialog {
  Q_OBJECT
public:
  FormDialog(QWidget *parent, const QString &title, const QString &actionLabel, bool destructive = false);

  QVBoxLayout *fields() const { return fields_; }
  void setCheck(std::function<std::optional<QString>()> check) { check_ = std::move(check); }
  QLabel *errorLabel() const { return error_; }
  QPushButton *actionButton() const { return action_; }

  // Opens the dialog and waits for its answer; the dialog deletes itself after.
  QCoro::Task<bool> ask();

private:
  void act();

  QVBoxLayout *fields_;
  QLabel *error_;
  QPushButton *action_;
  std::function<std::optional<QString>()> check_;
};

} // namespace parvel
