/*
 * Takes a user from the sign-up form to a running session. signUp() checks the fields, copies
 * their values into a step and spawns it; the step's coroutine creates the account, waits for the
 * welcome dialog, pops the page and then begins the session. The page can disappear during either
 * of the first two waits, so the coroutine holds it by QPointer and checks it after both.
 */
#include "presentation/account/sign_up_screen.h"

#include "application/account/account_actions.h"
#include "application/account/failure_texts.h"
#include "application/async/completer.h"
#include "application/async/spawn.h"
#include "core/i18n/tr.h"
#include "core/util/text_util.h"
#include "presentation/account/account_widgets.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/spinner.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

// Finishes when the dialog closes, not when it appears. The reference who is read only before the
// wait, so nothing depends on it after the coroutine suspends.
QCoro::Task<> showWelcomeDialog(QWidget *parent, const QString &who) {
  QPointer<QDialog> dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("welcomeDialog"));
  dialog->setMinimumWidth(340);
  auto *layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(14);
  auto *mark = new IconLabel(Icon::celebration, 48, dialog);
  mark->setColor(currentColorScheme().primary);
  const QString title = trf(QStringLiteral("가입을 축하합니다, {who}님!"), {{QStringLiteral("who"), who}});
  dialog->setWindowTitle(title);
  auto *titleLabel = new QLabel(title, dialog);
  titleLabel->setObjectName(QStringLiteral("title"));
  titleLabel->setProperty("role", QStringLiteral("title"));
  // The title contains text the user typed; as plain text, HTML tags in a nickname appear
  // literally instead of being rendered.
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setWordWrap(true);
  auto *text =
      new QLabel(tr(QStringLiteral(
                     "이제 어느 기기에서든 같은 계정으로 로그인하면\n읽던 위치와 책갈피가 함께 따라갑니다.")),
                 dialog);
  text->setObjectName(QStringLiteral("message"));
  text->setProperty("role", QStringLiteral("muted"));
  text->setWordWrap(true);
  auto *start = new QPushButton(tr(QStringLiteral("시작하기")), dialog);
  start->setObjectName(QStringLiteral("startButton"));
  start->setProperty("role", QStringLiteral("filled"));
  start->setDefault(true);
  QObject::connect(start, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(mark, 0, Qt::AlignHCenter);
  layout->addWidget(titleLabel);
  layout->addWidget(text);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(start);
  layout->addLayout(buttons);
  // Only the connection holds the completer: a dialog that goes away any
  // other way ends the wait as well.
  Completer<bool> closed;
  // Must be taken before the completer is moved into the lambda below, which leaves closed
  // moved-from.
  auto waiting = closed.wait();
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [closed = std::move(closed)](int) { closed.complete(true); });
  // Unlike exec(), open() returns at once and starts no nested event loop; the coroutine does the
  // waiting.
  dialog->open();
  co_await waiting;
}

namespace {

// Creates the account, greets the new user, closes the page and begins the session.
QCoro::Task<> createAccount(QPointer<SignUpScreen> self, ProviderContainer *container, QString email,
                            QString password, QString nickname) {
  co_await account::signUpEmail(*container, email, password, nickname);
  if (!isShown(self))
    co_return;
  const QString who = nickname.isEmpty() ? email.left(email.indexOf(u'@')) : nickname;
  // The dialog is a child of the page: destroying the page destroys it too, which ends this wait,
  // and the check below then stops the rest.
  co_await showWelcomeDialog(self, who);
  if (!isShown(self))
    co_return;
  self->pop();
  // Touches only the container, which must outlive the page, because the page may no longer be
  // usable after pop().
  co_await account::beginSession(*container);
}

} // namespace

SignUpScreen::SignUpScreen(ProviderContainer &container, QWidget *parent)
    : AccountFormPage(container, parent) {
  setObjectName(QStringLiteral("signUpScreen"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  addAppBar(this, outer, parvel::tr(QStringLiteral("회원가입")));
  QVBoxLayout *column = addCentredColumn(outer, 360, false);

  email_ = addField(column, QStringLiteral("emailField"), parvel::tr(QStringLiteral("이메일")),
                    QStringLiteral("you@example.com"));
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  nickname_ = addField(column, QStringLiteral("nicknameField"), parvel::tr(QStringLiteral("닉네임 (선택)")));
  nickname_->setMaxLength(30);
  password_ = addPasswordField(column, QStringLiteral("passwordField"),
                               parvel::tr(QStringLiteral("비밀번호 (8자 이상)")));
  confirmation_ = addPasswordField(column, QStringLiteral("confirmationField"),
                                   parvel::tr(QStringLiteral("비밀번호 확인")));
  column->addWidget(errorLabel());

  submit_ = button(QStringLiteral("signUpButton"), parvel::tr(QStringLiteral("가입하기")), "filled");
  auto *inside = new QHBoxLayout(submit_);
  inside->setContentsMargins(0, 0, 0, 0);
  spinner_ = new Spinner(submit_, 20);
  spinner_->hide();
  inside->addStretch();
  inside->addWidget(spinner_);
  inside->addStretch();
  column->addSpacing(8);
  column->addWidget(submit_);

  connect(submit_, &QPushButton::clicked, this, &SignUpScreen::signUp);
  connect(confirmation_, &QLineEdit::returnPressed, this, &SignUpScreen::signUp);
}

std::optional<QString> SignUpScreen::validate(const QString &email, const QString &password,
                                              const QString &confirmation) {
  // Only the e-mail is trimmed, just as signUp() trims it before sending, so the checked address
  // is the one submitted. Spaces in a password count as part of it.
  return credentialsProblem(text::trim(email), password, confirmation);
}

void SignUpScreen::signUp() {
  // Return in the confirmation field gets here without the button, so disabling the button alone
  // would not stop a second submission.
  if (busy())
    return;
  if (auto problem = validate(email_->text(), password_->text(), confirmation_->text())) {
    setError(problem);
    return;
  }
  Step step = [self = QPointer<SignUpScreen>(this), container = &container_,
               email = text::trim(email_->text()), password = password_->text(),
               nickname = text::trim(nickname_->text())] {
    // This lambda is no coroutine itself: createAccount takes its arguments by value, so its frame
    // owns copies and does not rely on the captures surviving a suspension.
    return createAccount(self, container, email, password, nickname);
  };
  spawn(runStep(std::move(step), &signUpFailureText));
}

void SignUpScreen::setBusy(bool busy) {
  AccountFormPage::setBusy(busy);
  submit_->setEnabled(!busy);
  submit_->setText(busy ? QString() : parvel::tr(QStringLiteral("가입하기")));
  spinner_->setVisible(busy);
}

} // namespace parvel
