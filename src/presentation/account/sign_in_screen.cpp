/*
 * Lets the user in by Google, by e-mail and password, or without an account, and opens the sign-up
 * page. Both sign-ins hand an operation to run(), which wraps it as a step for the base page's
 * runStep() together with the texts for failures. The step performs the operation, tries to greet
 * the user by name, then begins the session. The local start and sign-up bypass that path. The
 * busy state ties them together: each action returns early while it is set, and the buttons are
 * disabled with it.
 */
#include "presentation/account/sign_in_screen.h"

#include "application/account/account_actions.h"
#include "application/account/failure_texts.h"
#include "application/async/spawn.h"
#include "core/i18n/tr.h"
#include "core/util/text_util.h"
#include "presentation/account/account_widgets.h"
#include "presentation/account/sign_up_screen.h"
#include "presentation/ui/snack_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

QWidget *dividerWithText(const QString &text) {
  auto *row = new QWidget;
  auto *box = new QHBoxLayout(row);
  box->setContentsMargins(0, 8, 0, 8);
  // Makes a new frame on each call, since a widget can hold only one place in a layout; equal
  // stretch on both sides keeps the text in the middle.
  auto line = [] {
    auto *f = new QFrame;
    f->setFrameShape(QFrame::HLine);
    return f;
  };
  auto *label = new QLabel(text);
  label->setObjectName(QStringLiteral("orLabel"));
  label->setProperty("role", QStringLiteral("muted"));
  box->addWidget(line(), 1);
  box->addWidget(label);
  box->addWidget(line(), 1);
  return row;
}

// The greeting name of a profile: the trimmed display name, else the e-mail's
// part before "@".
QString greetingName(const QJsonObject &me) {
  // A missing or non-string value reads as an empty string, so an absent name falls through to the
  // e-mail, and a profile with neither gives an empty result, for which no greeting is shown.
  const QString name = text::trim(me.value(QLatin1String("display_name")).toString());
  if (!name.isEmpty())
    return name;
  const QString email = me.value(QLatin1String("email")).toString();
  // When "@" is at index 4, as after "mina", left(4) gives "mina"; without an "@" the index is -1
  // and the whole text is used.
  return email.left(email.indexOf(u'@') < 0 ? email.size() : email.indexOf(u'@'));
}

// Signs in by the operation, greets the user by name when the profile can be
// read, and begins the session.
QCoro::Task<> signIn(QPointer<SignInScreen> self, ProviderContainer *container,
                     std::function<QCoro::Task<>(ProviderContainer &)> operation) {
  // An exception here leaves the coroutine at once, so a failed sign-in neither greets nor begins
  // a session.
  co_await operation(*container);
  try {
    const QString who = greetingName(co_await account::profile(*container));
    // The page may have left or been deleted during the awaits above, so it is checked again just
    // before use.
    if (isShown(self) && !who.isEmpty())
      showSnackBar(self, trf(QStringLiteral("반갑습니다, {who}님!"), {{QStringLiteral("who"), who}}));
  } catch (const std::exception &) {
    // A profile that cannot be read does not stop the sign-in.
  }
  // Reached even when the greeting failed or the page is gone. It stands outside the try, so its
  // own failure reaches the caller as one of the operation would.
  co_await account::beginSession(*container);
}

} // namespace

SignInScreen::SignInScreen(ProviderContainer &container, QWidget *parent)
    : AccountFormPage(container, parent) {
  setObjectName(QStringLiteral("signInScreen"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The outer layout must already be installed on this page, because the scroll area takes its
  // parent from it.
  QVBoxLayout *column = addCentredColumn(outer, 360, true);

  auto *name = new QLabel(QStringLiteral("Parvel"));
  name->setObjectName(QStringLiteral("productName"));
  QFont nf = name->font();
  nf.setPixelSize(28);
  nf.setBold(true);
  name->setFont(nf);
  name->setAlignment(Qt::AlignHCenter);
  column->addWidget(name);
  column->addSpacing(24);

  QPushButton *google =
      button(QStringLiteral("googleButton"),
             QStringLiteral("G   ") + parvel::tr(QStringLiteral("Google로 계속하기")), "filled");
  column->addWidget(google);
  column->addWidget(dividerWithText(parvel::tr(QStringLiteral("또는 이메일로"))));

  email_ = addField(column, QStringLiteral("emailField"), parvel::tr(QStringLiteral("이메일")));
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  password_ =
      addPasswordField(column, QStringLiteral("passwordField"), parvel::tr(QStringLiteral("비밀번호")));
  // The label comes from the base page; this screen only chooses its place, under the fields and
  // above the e-mail button.
  column->addWidget(errorLabel());

  QPushButton *emailButton =
      button(QStringLiteral("emailSignInButton"), parvel::tr(QStringLiteral("이메일 로그인")));
  QPushButton *signUp =
      button(QStringLiteral("signUpButton"), parvel::tr(QStringLiteral("처음이면 가입하기")), "text");
  QPushButton *local = button(QStringLiteral("localOnlyButton"),
                              parvel::tr(QStringLiteral("로그인 없이 시작 (로컬 전용)")), "text");
  QFont lf = local->font();
  lf.setPixelSize(12);
  local->setFont(lf);
  column->addSpacing(4);
  column->addWidget(emailButton);
  column->addWidget(signUp);
  column->addWidget(local);
  // setBusy() disables exactly the buttons in this list, so a new button that starts an action
  // belongs here too.
  buttons_ = {google, emailButton, signUp, local};

  connect(google, &QPushButton::clicked, this, &SignInScreen::signInWithGoogle);
  connect(emailButton, &QPushButton::clicked, this, &SignInScreen::signInWithEmail);
  connect(signUp, &QPushButton::clicked, this, &SignInScreen::openSignUp);
  connect(local, &QPushButton::clicked, this, &SignInScreen::startLocalOnly);
  connect(email_, &QLineEdit::returnPressed, password_, [this] { password_->setFocus(); });
  // The fields stay enabled during an operation, so Enter can still arrive while the page is busy.
  connect(password_, &QLineEdit::returnPressed, this, [this] {
    if (!busy())
      signInWithEmail();
  });
}

void SignInScreen::signInWithEmail() {
  if (busy())
    return;
  // Surrounding spaces are dropped from the e-mail only; in a password they may be meant. Both
  // texts are copied into the operation, so later edits do not affect it.
  const QString email = text::trim(email_->text());
  const QString password = password_->text();
  spawn(
      run([email, password](ProviderContainer &ref) { return account::signInEmail(ref, email, password); }));
}

void SignInScreen::signInWithGoogle() {
  if (busy())
    return;
  spawn(run([](ProviderContainer &ref) { return account::signInGoogle(ref); }));
}

void SignInScreen::startLocalOnly() {
  if (busy())
    return;
  // This action is an ordinary call with nothing to await, so it skips run() and with it the
  // profile greeting and beginSession().
  guarded([this] { account::startLocalOnly(container_); });
}

void SignInScreen::openSignUp() {
  // A page that is not on a navigator's stack has nowhere to push the next one.
  if (busy() || !navigator())
    return;
  // The bool with which the sign-up page ends is not used here.
  spawn(navigator()->push<bool>(new SignUpScreen(container_)));
}

QCoro::Task<> SignInScreen::run(Operation operation) {
  // The step captures a guarded pointer and the container's address instead of this, so it can
  // finish after the page is deleted; the container must outlive it. The lambda is not itself a
  // coroutine: it passes its captures by value to signIn(), whose frame keeps its own copies even
  // if the lambda is destroyed first.
  Step step = [self = QPointer<SignInScreen>(this), container = &container_, operation] {
    return signIn(self, container, operation);
  };
  return runStep(std::move(step), &signInFailureText);
}

void SignInScreen::setBusy(bool busy) {
  // The base page keeps its own busy state, so its version must run as well as the button loop.
  AccountFormPage::setBusy(busy);
  for (QPushButton *b : buttons_)
    b->setEnabled(!busy);
}

} // namespace parvel
