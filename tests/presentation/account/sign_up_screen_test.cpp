/*
 * Tests the sign-up form in two layers: its validation rules as a plain function, then the page
 * itself, pushed over a blank page and talking to a scripted service. A submission passes the
 * local rules, goes to the service and leads to the welcome dialog; once that is answered, the
 * page closes and the sync runs. The page is destroyed when it is left, so the tests that loop
 * push a new one whenever the tracked pointer has become null.
 */
#include "account_fixture.h"

#include "core/i18n/tr.h"
#include "presentation/account/sign_up_screen.h"

#include <QTest>

namespace parvel::test {
namespace {

TEST(SignUpValidation, RulesInOrder) {
  const QString email = tr("올바른 이메일을 입력해 주세요");
  const QString shortPw = tr("비밀번호는 8자 이상이어야 합니다");
  const QString mismatch = tr("비밀번호 확인이 일치하지 않습니다");
  // The first broken rule decides: the last row breaks all three and gets the e-mail message.
  // Length is counted without trimming, so " 234567" has 7 characters and is too short, while "
  // 2345678" has 8 and passes.
  const struct {
    QString email, password, confirmation;
    std::optional<QString> expected;
  } cases[] = {
      {"", "12345678", "12345678", email},
      {"   ", "12345678", "12345678", email},
      {"no-at.example", "12345678", "12345678", email},
      {"name@", "12345678", "12345678", std::nullopt}, // only the "@" is tested
      {" a@b ", "1234567", "1234567", shortPw},
      {"a@b", " 234567", " 234567", shortPw},
      {"a@b", " 2345678", " 2345678", std::nullopt}, // spaces count as typed
      {"a@b", "12345678", "12345678 ", mismatch},
      {"", "1", "2", email},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE((c.email + "|" + c.password + "|" + c.confirmation).toStdString());
    EXPECT_EQ(SignUpScreen::validate(c.email, c.password, c.confirmation), c.expected);
  }
}

struct SignUp : AccountFixture {
  void SetUp() override {
    AccountFixture::SetUp();
    nav->setRoot(new Page);
    screen = new SignUpScreen(*container);
    pushed = std::make_unique<QCoro::Task<std::optional<bool>>>(nav->push<bool>(screen));
  }
  void fill(const QString &email, const QString &nickname, const QString &password, const QString &again) {
    type(screen, "emailField", email);
    type(screen, "nicknameField", nickname);
    type(screen, "passwordField", password);
    type(screen, "confirmationField", again);
  }
  QPointer<SignUpScreen> screen;
  std::unique_ptr<QCoro::Task<std::optional<bool>>> pushed;
};

TEST_F(SignUp, EscapeAndAltLeftGoBackFromTheFormAsTheBackButtonDoes) {
  for (const auto &[key, mods] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
                                  std::pair{Qt::Key_Left, Qt::KeyboardModifiers(Qt::AltModifier)}}) {
    if (!screen) {
      screen = new SignUpScreen(*container);
      pushed = std::make_unique<QCoro::Task<std::optional<bool>>>(nav->push<bool>(screen));
    }
    ASSERT_EQ(nav->top(), screen.data());
    // Typing in a field does not keep the keys from the page.
    type(screen, "emailField", "a@b");
    find<QLineEdit>(screen, "emailField")->setFocus();
    // Sent to the window, so the key goes by way of the focused field as a real one would, and
    // must still take effect on the page.
    QTest::keyClick(window->windowHandle(), key, mods);
    EXPECT_TRUE(waitUntil([&] { return nav->depth() == 1; }));
    // Leaving the navigator and being destroyed are separate moments, and the next round looks at
    // the pointer to decide whether to push.
    EXPECT_TRUE(waitUntil([&] { return !screen; }));
  }
}

TEST_F(SignUp, SuccessGreetsClosesThePageSignsInAndSyncs) {
  const struct {
    QString nickname;
    QString who;
  } cases[] = {{"  Bee  ", "Bee"}, {"   ", "new"}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.who.toStdString());
    if (!screen) {
      screen = new SignUpScreen(*container);
      pushed = std::make_unique<QCoro::Task<std::optional<bool>>>(nav->push<bool>(screen));
    }
    const QString email = QStringLiteral(" new@x%1.example ").arg(n++);
    fill(email, c.nickname, "pass word", "pass word");
    click(screen, "signUpButton");
    QDialog *welcome = dialogOf(screen, "welcomeDialog");
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->findChild<QLabel *>("title")->text(),
              trf("가입을 축하합니다, {who}님!", {{"who", c.who}}));
    QJsonObject expected{{"email", email.trimmed()}, {"password", "pass word"}};
    // For a blank nickname the key has to be absent altogether, not sent as an empty string.
    if (!c.nickname.trimmed().isEmpty())
      expected.insert("displayName", c.nickname.trimmed());
    EXPECT_EQ(service.requestsTo("/auth/signup").last().json(), expected);
    EXPECT_EQ(secrets.values.value("refresh"), service.refresh());
    // The tokens are stored before the dialog is answered, and the form stays busy while it is
    // open.
    EXPECT_TRUE(screen->busy());
    welcome->findChild<QPushButton *>("startButton")->click();
    EXPECT_TRUE(waitUntil([&] { return nav->depth() == 1; }));
    EXPECT_TRUE(signedIn());
    EXPECT_TRUE(waitUntil([&] { return !service.requestsTo("/sync/state").isEmpty(); }));
    // Otherwise the sync request of the first round would satisfy the check in the second.
    service.clearRequests();
  }
}

TEST_F(SignUp, ValidationFailureSendsNothingAndServiceFailuresShowTheirText) {
  fill("a@b", "", "1234567", "1234567");
  click(screen, "signUpButton");
  EXPECT_EQ(screen->error(), tr("비밀번호는 8자 이상이어야 합니다"));
  EXPECT_TRUE(service.requests().isEmpty());

  service.addAccount({.email = "taken@x.example"});
  // A 400 with an unreadable body shows the same text as a dropped connection here, whereas the
  // sign-in screen names the HTTP status. The row without a fault relies on the account added
  // above to be refused.
  const struct {
    const char *name;
    std::optional<Fault> fault;
    QString expected;
  } cases[] = {
      {"email taken", std::nullopt, tr("email_taken")},
      {"status without error text", Fault{.path = "/auth/signup", .status = 400, .rawBody = "bad"},
       tr("서버에 연결할 수 없습니다. 네트워크를 확인해 주세요.")},
      {"no connection", Fault{.path = "/auth/signup", .times = -1, .drop = true},
       tr("서버에 연결할 수 없습니다. 네트워크를 확인해 주세요.")},
      {"answer without tokens", Fault{.path = "/auth/signup", .status = 200, .body = {{"ok", 1}}},
       trf("가입 실패: {err}", {{"err", tr("서버 응답 형식이 올바르지 않습니다")}})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault)
      service.addFault(*c.fault);
    fill("taken@x.example", "T", "long enough", "long enough");
    click(screen, "signUpButton");
    ASSERT_TRUE(waitUntil([&] { return !screen->busy(); }, 8s));
    EXPECT_EQ(screen->error(), c.expected);
    EXPECT_EQ(find<QLineEdit>(screen, "emailField")->text(), "taken@x.example");
    EXPECT_TRUE(secrets.values.isEmpty());
    service.clearFaults();
  }
}

TEST_F(SignUp, SubmittingWhileBusyDoesNothingAndLeavingEarlyShowsNoDialog) {
  service.addFault({.path = "/auth/signup", .delayMs = 400});
  fill("late@x.example", "", "pass word", "pass word");
  QLineEdit *again = find<QLineEdit>(screen, "confirmationField");
  QTest::keyClick(again, Qt::Key_Return);
  ASSERT_TRUE(screen->busy());
  QTest::keyClick(again, Qt::Key_Return);
  click(screen, "signUpButton");
  EXPECT_EQ(find<QPushButton>(screen, "signUpButton")->text(), QString()); // the spinner stands in

  nav->maybePop(); // the user leaves while the request runs
  // The page may be gone by now, so the wait watches the stored tokens and not the screen.
  ASSERT_TRUE(waitUntil([&] { return secrets.values.contains("refresh"); }));
  // The tokens are kept last; what follows them (greeting, session) is queued by now.
  ASSERT_TRUE(drainQueue());
  // Leaving does not cancel the sign-up: its one request completes and its tokens are stored, but
  // neither the dialog nor the sync follows.
  EXPECT_EQ(service.requestsTo("/auth/signup").size(), 1);
  EXPECT_TRUE(window->findChildren<QDialog *>("welcomeDialog").isEmpty());
  EXPECT_TRUE(service.requestsTo("/sync/state").isEmpty());
}

} // namespace
} // namespace parvel::test
