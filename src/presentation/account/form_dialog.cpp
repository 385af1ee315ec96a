/*
 * Turns a modal form into a single yes-or-no question that a coroutine can await. The caller fills
 * the layout from fields() and may set a check before calling ask(), which opens the window and
 * returns a task at once. The action button leads to act(), which accepts only when the check has
 * no complaint. The finished signal then passes the result through a completer to the waiting
 * task.
 */
#include "presentation/account/form_dialog.h"

#include "application/async/completer.h"
#include "core/i18n/tr.h"
#include "presentation/account/account_widgets.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

// Takes the awaiter by value so that it lives in the coroutine's frame after ask() has returned.
// It uses no member of the dialog, which may be deleted before the caller resumes.
QCoro::Task<bool> awaitAnswer(Completer<bool>::Awaiter answer) {
  co_return co_await answer;
}

} // namespace

FormDialog::FormDialog(QWidget *parent, const QString &title, const QString &actionLabel, bool destructive)
    : QDialog(parent) {
  // Closing schedules the deletion, so one dialog serves one question and must be created on the
  // heap.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("formDialog"));
  setWindowTitle(title);
  setMinimumWidth(340);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(12);
  auto *titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("title"));
  titleLabel->setProperty("role", QStringLiteral("title"));
  titleLabel->setTextFormat(Qt::PlainText);
  layout->addWidget(titleLabel);
  // Stays empty here; whatever the caller adds appears between the title and the error line.
  fields_ = new QVBoxLayout;
  fields_->setSpacing(6);
  layout->addLayout(fields_);
  error_ = errorLine(QStringLiteral("dialogError"), 12);
  layout->addWidget(error_);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *cancel = new QPushButton(parvel::tr(QStringLiteral("취소")), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setProperty("role", QStringLiteral("text"));
  action_ = new QPushButton(actionLabel, this);
  action_->setObjectName(QStringLiteral("actionButton"));
  action_->setProperty("role", QStringLiteral("filled"));
  // Deleting the account is never the answer of Enter alone.
  setDialogButtons({cancel, action_}, destructive ? cancel : action_);
  // A style sheet set on the button itself outranks inherited rules, so the error colours replace
  // the usual filled look.
  if (destructive)
    action_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                               .arg(currentColorScheme().error.name(), currentColorScheme().onError.name()));
  buttons->addWidget(cancel);
  buttons->addWidget(action_);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(action_, &QPushButton::clicked, this, &FormDialog::act);
}

void FormDialog::act() {
  // With no check set, the action accepts at once. The check runs again on each press, while the
  // fields still exist, and a new message replaces the previous one.
  const std::optional<QString> problem = check_ ? check_() : std::nullopt;
  if (problem) {
    error_->setText(*problem);
    error_->show();
    return;
  }
  accept();
}

QCoro::Task<bool> FormDialog::ask() {
  // Only the connection holds the completer: a dialog that goes without
  // finishing answers no.
  Completer<bool> answer;
  // The awaiter must be taken before the completer is moved into the connection below.
  auto waiting = answer.wait();
  connect(this, &QDialog::finished, this,
          [answer = std::move(answer)](int result) { answer.complete(result == QDialog::Accepted); });
  // Shows the dialog window-modal without a nested event loop; the connection is already in place,
  // so no answer can be missed.
  open();
  return awaitAnswer(std::move(waiting));
}

} // namespace parvel
