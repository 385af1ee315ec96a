#include "presentation/ui/dialogs.h"

#include "application/async/completer.h"
#include "core/i18n/tr.h"
#include "presentation/ui/spinner.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {

namespace {

// Refuses every way of closing but its handle's.
class BusyDialogWidget : public QDialog {
public:
  using QDialog::QDialog;
  void closeFromHandle() {
    allowed_ = true;
    done(Accepted);
  }
  void reject() override {
    if (allowed_)
      QDialog::reject();
  }

protected:
  void closeEvent(QCloseEvent *event) override {
    if (allowed_)
      QDialog::closeEvent(event);
    else
      event->ignore();
  }
  void keyPressEvent(QKeyEvent *event) override {
    if (event->key() == Qt::Key_Escape)
      return event->accept();
    QDialog::keyPressEvent(event);
  }

private:
  bool allowed_ = false;
};

QCoro::Task<bool> awaitAnswer(Completer<bool>::Awaiter answer) {
  co_return co_await answer;
}

struct DialogFrame {
  QDialog *dialog;
  QHBoxLayout *buttons; // right-aligned; the caller adds its buttons
};

// The frame every message dialog shares: a title and a plain-text message
// over a row of buttons.
DialogFrame messageDialog(QWidget *parent, const QString &objectName, const QString &title,
                          const QString &message, int minWidth, bool mutedMessage) {
  auto *dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(objectName);
  dialog->setWindowTitle(title);
  dialog->setMinimumWidth(minWidth);
  auto *layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(16);
  auto *titleLabel = new QLabel(title, dialog);
  titleLabel->setObjectName(QStringLiteral("title"));
  titleLabel->setProperty("role", QStringLiteral("title"));
  titleLabel->setWordWrap(true);
  auto *messageLabel = new QLabel(message, dialog);
  messageLabel->setObjectName(QStringLiteral("message"));
  if (mutedMessage)
    messageLabel->setProperty("role", QStringLiteral("muted"));
  messageLabel->setWordWrap(true);
  messageLabel->setTextFormat(Qt::PlainText);
  layout->addWidget(titleLabel);
  layout->addWidget(messageLabel);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  layout->addLayout(buttons);
  return {dialog, buttons};
}

// Opens a message dialog at a size its whole text fits in. A window is
// never made wider than two thirds of its screen; a message with long lines
// asks for more, and its height would be the one for the wider text, so the
// wrapped lines were cut off: such a dialog gets that width and the height
// its text needs there.
void openFitted(QDialog *dialog) {
  dialog->ensurePolished();
  if (const QScreen *screen = dialog->screen()) {
    const int widest = screen->availableGeometry().width() * 2 / 3;
    if (dialog->sizeHint().width() > widest) {
      const int width = std::max(widest, dialog->minimumWidth());
      dialog->resize(width, std::max(dialog->heightForWidth(width), dialog->minimumSizeHint().height()));
    }
  }
  dialog->open();
}

} // namespace

void setDialogButtons(const QList<QPushButton *> &buttons, QPushButton *defaultButton) {
  // A button that is not auto-default passes Enter on to the default one,
  // so a focused "취소" would press the action.
  for (QPushButton *b : buttons) {
    b->setAutoDefault(true);
    b->setDefault(false);
  }
  // The dialog gives the default button the focus when it opens on a row of
  // buttons; a dialog with a field keeps it in the field.
  if (defaultButton)
    defaultButton->setDefault(true);
}

QCoro::Task<bool> confirm(QWidget *parent, const QString &title, const QString &message,
                          const QString &actionLabel, ConfirmAction kind) {
  const auto [dialog, buttons] =
      messageDialog(parent, QStringLiteral("confirmDialog"), title, message, 320, true);
  auto *cancel = new QPushButton(parvel::tr(QStringLiteral("취소")), dialog);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setProperty("role", QStringLiteral("text"));
  auto *action = new QPushButton(actionLabel, dialog);
  action->setObjectName(QStringLiteral("actionButton"));
  action->setProperty("role", QStringLiteral("filled"));
  setDialogButtons({cancel, action}, kind == ConfirmAction::destroys ? cancel : action);
  buttons->addWidget(cancel);
  buttons->addWidget(action);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(action, &QPushButton::clicked, dialog, &QDialog::accept);

  // Only the connection holds the completer: when the dialog goes without
  // finishing (its parent was deleted), the dropped completer answers no.
  Completer<bool> answer;
  auto waiting = answer.wait();
  QObject::connect(dialog, &QDialog::finished, dialog, [answer = std::move(answer)](int result) {
    answer.complete(result == QDialog::Accepted);
  });
  openFitted(dialog);
  return awaitAnswer(std::move(waiting));
}

namespace {
QCoro::Task<std::optional<QString>> awaitChoice(Completer<std::optional<QString>>::Awaiter answer) {
  co_return co_await answer;
}
} // namespace

QCoro::Task<std::optional<QString>> choose(QWidget *parent, const QString &title, const QString &message,
                                           const QList<ChoiceButton> &choices) {
  const auto [dialog, buttons] =
      messageDialog(parent, QStringLiteral("choiceDialog"), title, message, 360, true);
  // Only the dialog holds the completer: a dialog that goes unanswered answers none.
  auto answer = std::make_shared<Completer<std::optional<QString>>>();
  auto waiting = answer->wait();
  for (qsizetype i = 0; i < choices.size(); ++i) {
    const ChoiceButton &c = choices[i];
    auto *b = new QPushButton(c.label, dialog);
    b->setObjectName(QStringLiteral("choice%1").arg(i));
    b->setProperty("role", c.filled ? QStringLiteral("filled") : QStringLiteral("text"));
    b->setAutoDefault(true);
    b->setDefault(c.filled);
    buttons->addWidget(b);
    QObject::connect(b, &QPushButton::clicked, dialog, [d = dialog, answer, value = c.answer] {
      answer->complete(value);
      d->done(QDialog::Accepted);
    });
  }
  QObject::connect(dialog, &QDialog::finished, dialog, [answer] { answer->complete(std::nullopt); });
  QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(std::nullopt); });
  openFitted(dialog);
  return awaitChoice(std::move(waiting));
}

void showInfo(QWidget *parent, const QString &title, const QString &text) {
  const auto [dialog, buttons] = messageDialog(parent, QStringLiteral("infoDialog"), title, text, 360, false);
  auto *ok = new QPushButton(parvel::tr(QStringLiteral("확인")), dialog);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  buttons->addWidget(ok);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  openFitted(dialog);
}

BusyDialog::BusyDialog(QWidget *parent, const QString &text) {
  auto *dialog = new BusyDialogWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog->setObjectName(QStringLiteral("busyDialog"));
  dialog->setModal(true);
  auto *layout = new QHBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(20);
  layout->addWidget(new Spinner(dialog));
  auto *label = new QLabel(text, dialog);
  label->setObjectName(QStringLiteral("text"));
  label->setTextFormat(Qt::PlainText);
  label->setVisible(!text.isEmpty()); // without a text: the spinner alone
  layout->addWidget(label, 1);
  dialog_ = dialog;
  dialog->open();
}

BusyDialog::~BusyDialog() {
  close();
}

BusyDialog::BusyDialog(BusyDialog &&other) noexcept : dialog_(std::move(other.dialog_)) {
  other.dialog_.clear();
}

BusyDialog &BusyDialog::operator=(BusyDialog &&other) noexcept {
  if (this != &other) {
    close();
    dialog_ = std::move(other.dialog_);
    other.dialog_.clear();
  }
  return *this;
}

void BusyDialog::setText(const QString &text) {
  if (dialog_)
    if (auto *label = dialog_->findChild<QLabel *>(QStringLiteral("text"))) {
      label->setText(text);
      label->setVisible(!text.isEmpty());
    }
}

void BusyDialog::close() {
  if (auto *dialog = static_cast<BusyDialogWidget *>(dialog_.data())) {
    dialog_.clear();
    dialog->closeFromHandle();
    dialog->deleteLater();
  }
}

bool BusyDialog::isOpen() const {
  return dialog_ && dialog_->isVisible();
}

} // namespace parvel
