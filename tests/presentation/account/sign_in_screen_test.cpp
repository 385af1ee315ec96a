/*
 * Drives the sign-in screen through its named widgets against a scripted account service and a
 * scripted browser answer, then checks what the user sees, what was requested and what was stored.
 * The fixture puts the screen at the root of the navigator and registers one account for the
 * e-mail sign-ins. A test sets its fault or browser answer first, then clicks, waits for the
 * screen to stop being busy, and only then reads the error, the greeting and the session. Some
 * tests make several attempts on the same screen, so the state left by one attempt matters to the
 * next.
 */
#include "account_fixture.h"

#include "core/i18n/tr.h"
#include "presentation/account/sign_in_screen.h"
#include "presentation/account/sign_up_screen.h"

#include "presentation/ui/color_scheme.h"
#include "support/focus_look.h"
#include "support/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

namespace parvel::test {
namespace {

struct SignIn : AccountFixture {
  void SetUp() override {
    AccountFixture::SetUp();
    screen = new SignInScreen(*container);
    nav->setRoot(screen);
    // The spaces matter: the password must reach the service with them, while the greeting must
    // drop them, so "  Mina " is greeted as "Mina".
    service.addAccount({.email = QStringLiteral("reader@x.example"),
                        .password = QStringLiteral(" pass  word "),
                        .displayName = QStringLiteral("  Mina ")});
  }
  // Waits up to 8 s for the screen to be idle. A screen that has been destroyed does not count as
  // finished, so the wait then fails instead of following a dangling pointer.
  bool finished() {
    return waitUntil([&] { return screen && !screen->busy(); }, 8s);
  }
  void emailSignIn(const QString &email, const QString &password) {
    type(screen, "emailField", email);
    type(screen, "passwordField", password);
    click(screen, "emailSignInButton");
  }
  QPointer<SignInScreen> screen;
};

TEST_F(SignIn, EmailSignInTrimsTheAddressGreetsStoresTokensAndSyncs) {
  emailSignIn(QStringLiteral("  reader@x.example \t"), QStringLiteral(" pass  word "));
  EXPECT_TRUE(screen->busy());
  EXPECT_FALSE(find<QPushButton>(screen, "googleButton")->isEnabled());
  ASSERT_TRUE(finished());

  EXPECT_EQ(service.requestsTo("/auth/login").last().json(),
            QJsonObject({{"email", "reader@x.example"}, {"password", " pass  word "}}));
  EXPECT_EQ(secrets.values.value("refresh"), service.refresh());
  EXPECT_EQ(snack(), trf("반갑습니다, {who}님!", {{"who", "Mina"}}));
  EXPECT_TRUE(signedIn());
  EXPECT_FALSE(service.requestsTo("/sync/state").isEmpty()); // the full sync ran
  EXPECT_EQ(screen->error(), std::nullopt);
  EXPECT_TRUE(find<QPushButton>(screen, "googleButton")->isEnabled());
}

TEST_F(SignIn, FailuresShowTheirMessageAndStoreNothing) {
  // A case with no fault gets the service's ordinary answer, here to the wrong password "nope".
  // The others script the answer to the login request itself.
  const struct {
    const char *name;
    std::optional<Fault> fault;
    QString password;
    QString expected;
  } cases[] = {
      {"wrong password, 401 with an error text", std::nullopt, "nope", tr("invalid_credentials")},
      {"error text that is not a string",
       Fault{.path = "/auth/login", .status = 400, .body = {{"error", 42}}}, "x", tr("42")},
      {"status without error text",
       Fault{.path = "/auth/login", .status = 500, .rawBody = "<html>oops</html>"}, "x",
       trf("요청 실패 (HTTP {code})", {{"code", 500}})},
      {"null error", Fault{.path = "/auth/login", .status = 503, .body = {{"error", QJsonValue::Null}}}, "x",
       trf("요청 실패 (HTTP {code})", {{"code", 503}})},
      {"no connection", Fault{.path = "/auth/login", .times = -1, .drop = true}, "x",
       tr("서버에 연결할 수 없습니다. 네트워크를 확인해 주세요.")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault)
      service.addFault(*c.fault);
    // The same screen takes all the cases, so typing has to replace what the last case left: after
    // "nope" the field must read "x", not "nopex".
    emailSignIn("reader@x.example", c.password);
    ASSERT_TRUE(finished());
    EXPECT_EQ(screen->error(), c.expected);
    EXPECT_TRUE(find<QLabel>(screen, "errorLabel")->isVisible());
    EXPECT_EQ(find<QLabel>(screen, "errorLabel")->text(), c.expected);
    // This needs a password that is not empty and not part of the message by chance, since every
    // string contains the empty one.
    EXPECT_FALSE(c.expected.contains(c.password));
    EXPECT_TRUE(secrets.values.isEmpty());
    EXPECT_EQ(find<QLineEdit>(screen, "passwordField")->text(), c.password); // fields stay as typed
    service.clearFaults();
  }
  EXPECT_FALSE(signedIn());
}

TEST_F(SignIn, AnAnswerWithoutTokensIsASignInFailure) {
  // Status 200 alone is not success: the body has no tokens, so the screen reports a malformed
  // answer inside its general failure text.
  service.addFault({.path = "/auth/login", .status = 200, .body = {{"ok", true}}});
  emailSignIn("reader@x.example", " pass  word ");
  ASSERT_TRUE(finished());
  EXPECT_EQ(screen->error(), trf("로그인 실패: {err}", {{"err", tr("서버 응답 형식이 올바르지 않습니다")}}));
}

TEST_F(SignIn, GoogleSignInAndItsCancellationAndStateFailure) {
  // An earlier error is cleared by a cancelled browser sign-in, which shows nothing.
  emailSignIn("reader@x.example", "wrong");
  ASSERT_TRUE(finished());
  ASSERT_TRUE(screen->error());
  // The {state} mark stands for the state of the running sign-in, so this refusal is taken as the
  // answer to it, unlike the fixed state used next.
  browserAnswer = "error=access_denied&state={state}";
  click(screen, "googleButton");
  ASSERT_TRUE(finished());
  EXPECT_EQ(screen->error(), std::nullopt);
  EXPECT_FALSE(find<QLabel>(screen, "errorLabel")->isVisible());

  // A callback with another state is not this sign-in's: it is ignored and the
  // wait runs out, however much it looks like Google's answer.
  browserAnswer = "code=google-code&state=forged";
  click(screen, "googleButton");
  EXPECT_TRUE(screen->busy());
  // finished() gives up after 8 s, before the screen's own wait ends, so a longer limit is used
  // here.
  ASSERT_TRUE(waitUntil([&] { return screen && !screen->busy(); }, 60s)); // the 10 s wait
  EXPECT_EQ(screen->error(), trf("로그인 실패: {err}", {{"err", tr("로그인 대기 시간 초과")}}));
  EXPECT_TRUE(service.requestsTo("/auth/google/desktop").isEmpty());

  browserAnswer = "code=google-code&state={state}";
  click(screen, "googleButton");
  ASSERT_TRUE(finished());
  EXPECT_EQ(screen->error(), std::nullopt);
  EXPECT_TRUE(signedIn());
  // A Google account without a name is greeted by the part of its e-mail before "@".
  EXPECT_EQ(snack(), trf("반갑습니다, {who}님!", {{"who", "reader"}}));
}

TEST_F(SignIn, EnterInThePasswordFieldWhileBusyDoesNothing) {
  // The 400 ms delay keeps the first request open while the second Return and the click below try
  // to send another.
  service.addFault({.path = "/auth/login", .delayMs = 400});
  type(screen, "emailField", "reader@x.example");
  type(screen, "passwordField", " pass  word ");
  QLineEdit *password = find<QLineEdit>(screen, "passwordField");
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_TRUE(screen->busy());
  QTest::keyClick(password, Qt::Key_Return);
  click(screen, "emailSignInButton");
  ASSERT_TRUE(finished());
  EXPECT_EQ(service.requestsTo("/auth/login").size(), 1);
}

TEST_F(SignIn, EnterPressesTheFocusedButton) {
  // Reached with the keyboard, each button answers Enter and Return as it answers Space.
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto *local = find<QPushButton>(screen, "localOnlyButton");
    local->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return local->hasFocus(); }));
    QTest::keyClick(local, key);
    EXPECT_TRUE(store.localMode()) << key;
    EXPECT_TRUE(signedIn());
    // Both the stored mode and the session state are reset; otherwise the round with Key_Enter
    // would start in local mode and pass without the key doing anything.
    store.setLocalMode(false);
    container->invalidate(signedInProvider);
  }
  auto *signUp = find<QPushButton>(screen, "signUpButton");
  signUp->setFocus(Qt::TabFocusReason);
  QTest::keyClick(signUp, Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return qobject_cast<SignUpScreen *>(nav->top()) != nullptr; }));
  // A field's own Enter is the field's: the e-mail field moves on, nothing is sent.
  nav->maybePop();
  ASSERT_TRUE(waitUntil([&] { return nav->top() == screen; }));
  QLineEdit *email = find<QLineEdit>(screen, "emailField");
  email->setFocus();
  QTest::keyClick(email, Qt::Key_Return);
  EXPECT_TRUE(find<QLineEdit>(screen, "passwordField")->hasFocus());
  EXPECT_TRUE(service.requests().isEmpty());
}

// Walking the screen with Tab, every stop shows where the focus is, in the
// light and the dark scheme: the filled Google button with a ring that
// stands off the page, and no stop that shows nothing.
TEST_F(SignIn, EveryTabStopShowsTheFocusInBothSchemes) {
  // The scheme is not tied to one test's window, so the destructor puts the light one back even
  // when an ASSERT returns from the test early.
  struct Restore {
    ~Restore() { applyColorScheme(ColorScheme::fromSeed(kSeedColor, false)); }
  } restore;
  // A widget has keyboard focus only in the active window, so focus cannot be measured before
  // this.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    const QList<QWidget *> stops = tabStops(window.get());
    QStringList names;
    for (QWidget *w : stops)
      names << w->objectName();
    EXPECT_EQ(names, QStringList({"googleButton", "emailField", "passwordField", "emailSignInButton",
                                  "signUpButton", "localOnlyButton"}));
    for (QWidget *w : stops) {
      SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
      EXPECT_GE(focusShown(w, nullptr), focusPixelsNeeded(w));
    }
    find<QWidget>(screen, "googleButton")->setFocus(Qt::TabFocusReason);
    // Lets the focus change be painted before the window is captured.
    QCoreApplication::processEvents();
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    savedShot(window.get(), QCoreApplication::applicationDirPath() +
                                (dark ? QStringLiteral("/screenshots/sign_in_focus_dark.png")
                                      : QStringLiteral("/screenshots/sign_in_focus_light.png")));
  }
}

TEST_F(SignIn, AProfileThatCannotBeReadDoesNotStopTheSignIn) {
  // Only the profile request fails. The tokens have already been accepted, so the session stands,
  // but with no profile read there is no greeting at all, not even one made from the address.
  service.addFault({.path = "/me", .status = 500});
  emailSignIn("reader@x.example", " pass  word ");
  ASSERT_TRUE(finished());
  EXPECT_EQ(screen->error(), std::nullopt);
  EXPECT_EQ(snack(), QString());
  EXPECT_TRUE(signedIn());
}

TEST_F(SignIn, LocalOnlyStartSendsNothingAndSignUpOpensItsPage) {
  EXPECT_FALSE(signedIn());
  click(screen, "localOnlyButton");
  EXPECT_TRUE(store.localMode());
  EXPECT_TRUE(signedIn());
  EXPECT_TRUE(service.requests().isEmpty());
  store.setLocalMode(false);

  click(screen, "signUpButton");
  EXPECT_TRUE(waitUntil([&] { return qobject_cast<SignUpScreen *>(nav->top()) != nullptr; }));
  // Two pages deep: the sign-up page lies on top of the sign-in screen instead of replacing it.
  EXPECT_EQ(nav->depth(), 2);
}

} // namespace
} // namespace parvel::test
