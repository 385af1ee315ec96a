/*
 * Drives the account screen as a user would, by clicks and typed text, and checks the outcome in
 * the widgets, in the requests the fake service recorded, and in the store and the secret store.
 * Each test prepares either a session or local mode and opens the screen above a root page; those
 * with a session then wait for the view they expect. Dialogs and snack bars appear through the
 * event loop, so they are awaited, and an old snack text is cleared where the next one could be
 * mistaken for it. Where nothing should happen, the queue is drained before looking, so that a
 * late effect would still be caught.
 */
#include "account_fixture.h"

#include "application/settings/key_bindings_notifier.h"
#include "application/settings/local_store_settings.h"
#include "application/shell/app_lang_state.h"
#include "core/i18n/tr.h"
#include "data/platform/autostart_entry.h"
#include "presentation/account/account_screen.h"
#include "presentation/account/form_dialog.h"
#include "presentation/root/language_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/shell/window_tray_service.h"
#include "presentation/ui/color_scheme.h"
#include "support/screenshot.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeySequence>
#include <QTest>

namespace parvel::test {
namespace {

using View = AccountScreen::View;

// The root page lies below the account screen, so a navigator depth of 2 means the screen is open
// and 1 means it has closed. open() can be called again in the same test once the earlier screen
// has been popped.
struct Account : AccountFixture {
  void open() {
    nav->setRoot(new Page);
    screen = new AccountScreen(*container);
    // The push is answered only when the screen closes, so its task is kept here and not waited
    // for.
    pushed = std::make_unique<QCoro::Task<std::optional<bool>>>(nav->push<bool>(screen));
  }
  bool shows(View v) {
    return waitUntil([&] { return screen && screen->view() == v; }, 8s);
  }
  ListRow *row(const char *name) { return find<ListRow>(screen, name); }
  FormDialog *form() { return dialogOf<FormDialog>(screen, "formDialog"); }
  void clearSnack() { SnackBarHost::of(window.get())->removeAll(); }

  // Becomes null if the screen is deleted, which lets shows() keep polling without touching a dead
  // object.
  QPointer<AccountScreen> screen;
  std::unique_ptr<QCoro::Task<std::optional<bool>>> pushed;
};

TEST_F(Account, LocalOnlyShowsTheNoticeAndSettingsWithoutAnyRequest) {
  store.setLocalMode(true);
  open();
  // Read without waiting: local mode needs no answer from the service, so the view is settled as
  // soon as the screen opens.
  EXPECT_EQ(screen->view(), View::localOnly);
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_NE(screen->findChild<QWidget *>("languageRow"), nullptr);
  EXPECT_NE(screen->findChild<QWidget *>("keyRow_scrollDown"), nullptr);
  EXPECT_EQ(screen->findChild<QWidget *>("signOutRow"), nullptr);

  // Leaves local mode and closes the screen, but does not sign in by itself, hence the last check.
  click(screen, "goToSignInButton");
  EXPECT_FALSE(store.localMode());
  EXPECT_TRUE(waitUntil([&] { return nav->depth() == 1; }));
  EXPECT_FALSE(signedIn());
}

TEST_F(Account, ProfileRowsFollowTheAnswer) {
  signedInAs({.email = "mina.k@x.example",
              .providers = {"google", "local", "google", "naver"},
              .createdAt = "2023-11-02T08:00:00Z"});
  open();
  ASSERT_TRUE(shows(View::account));
  // No display name is set, so the part of the email before the @ stands in for it, and the avatar
  // shows its first letter in upper case.
  EXPECT_EQ(find<QLabel>(screen, "nameLabel")->text(), "mina.k");
  EXPECT_EQ(find<QLabel>(screen, "emailLabel")->text(), "mina.k@x.example");
  EXPECT_EQ(find<QLabel>(screen, "avatar")->text(), "M");
  EXPECT_EQ(row("nicknameRow")->subtitle(), tr("(미설정)"));
  // The second google is dropped and the order of first appearance is kept: google, local, google,
  // naver gives three labels.
  EXPECT_EQ(row("providersRow")->subtitle(), "Google, " + tr("이메일") + ", " + tr("네이버"));
  // Google is linked already, so the row offers to link a further account; without one it has the
  // shorter title checked in the link test.
  EXPECT_EQ(row("googleLinkRow")->title(), tr("Google 계정 추가 연동"));
  EXPECT_EQ(row("joinedRow")->subtitle(), "2023-11-02");
  // "local" among the providers means the account has a password, so changing it is offered and
  // adding an email sign-in is not.
  EXPECT_NE(screen->findChild<QWidget *>("passwordRow"), nullptr);
  EXPECT_EQ(screen->findChild<QWidget *>("addEmailRow"), nullptr);
  // An empty list is shown as a dash, and a provider without a label of its own appears under its
  // raw name.
  EXPECT_EQ(AccountScreen::providerLabels({}), "-");
  EXPECT_EQ(AccountScreen::providerLabels({"kakao", "other"}), tr("카카오") + ", other");
}

TEST_F(Account, NicknameAndPasswordDialogs) {
  signedInAs({.email = "r@x.example", .password = "current-pw", .displayName = "Old"});
  open();
  ASSERT_TRUE(shows(View::account));

  row("nicknameRow")->click();
  FormDialog *d = form();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(find<QLineEdit>(d, "nicknameField")->text(), "Old");
  type(d, "nicknameField", "  New Name ");
  d->actionButton()->click();
  EXPECT_TRUE(snackShows(tr("닉네임을 변경했습니다")));
  // Request 0 is the read that filled the screen and request 1 is the change. The blanks typed
  // around the name have been trimmed.
  EXPECT_EQ(service.requestsTo("/me")[1].json(), QJsonObject({{"display_name", "New Name"}}));
  EXPECT_EQ(find<QLabel>(screen, "nameLabel")->text(), "New Name");
  clearSnack();

  row("passwordRow")->click();
  d = form();
  type(d, "currentPasswordField", "current-pw");
  // Seven characters, one too few. Both fields agree, so the error can only be about the length;
  // the eight characters typed next pass that check and then differ from the old confirmation.
  type(d, "newPasswordField", "1234567");
  type(d, "confirmPasswordField", "1234567");
  d->actionButton()->click();
  EXPECT_EQ(d->errorLabel()->text(), tr("새 비밀번호는 8자 이상이어야 합니다"));
  type(d, "newPasswordField", "12345678");
  d->actionButton()->click();
  EXPECT_EQ(d->errorLabel()->text(), tr("새 비밀번호 확인이 일치하지 않습니다"));
  // Both mistakes were caught in the dialog, which stayed open, and no request was sent.
  EXPECT_TRUE(service.requestsTo("/auth/password").isEmpty());
  type(d, "confirmPasswordField", "12345678");
  d->actionButton()->click();
  EXPECT_TRUE(snackShows(tr("비밀번호를 변경했습니다")));
  EXPECT_EQ(service.account("r@x.example")->password, "12345678");
  clearSnack();

  // The service refuses: its error text is shown translated.
  row("passwordRow")->click();
  d = form();
  type(d, "currentPasswordField", "wrong");
  // Long enough and confirmed correctly, so the dialog lets it through and the refusal comes from
  // the service.
  type(d, "newPasswordField", "abcdefgh");
  type(d, "confirmPasswordField", "abcdefgh");
  d->actionButton()->click();
  EXPECT_TRUE(snackShows(tr("wrong_password")));
}

TEST_F(Account, AddingAnEmailSignInToAGoogleAccountWithItsEmailFixed) {
  signedInAs({.email = "g@x.example", .providers = {"google"}});
  open();
  ASSERT_TRUE(shows(View::account));
  EXPECT_EQ(screen->findChild<QWidget *>("passwordRow"), nullptr);
  row("addEmailRow")->click();
  FormDialog *d = form();
  ASSERT_NE(d, nullptr);
  QLineEdit *email = find<QLineEdit>(d, "linkEmailField");
  EXPECT_EQ(email->text(), "g@x.example");
  // The account already has an address, so it is shown but cannot be edited, and the request
  // checked below carries the password alone.
  EXPECT_FALSE(email->isEnabled());
  EXPECT_NE(d->findChild<QLabel *>("fixedEmailNote"), nullptr);
  // seven77 has seven characters and is refused; eight888 has eight, the shortest length accepted.
  type(d, "linkPasswordField", "seven77");
  type(d, "linkConfirmField", "seven77");
  d->actionButton()->click();
  EXPECT_EQ(d->errorLabel()->text(), tr("비밀번호는 8자 이상이어야 합니다"));
  type(d, "linkPasswordField", "eight888");
  type(d, "linkConfirmField", "eight888");
  d->actionButton()->click();
  EXPECT_TRUE(snackShows(tr("이메일 로그인 수단을 추가했습니다")));
  EXPECT_EQ(service.requestsTo("/me/link/email").last().json(), QJsonObject({{"password", "eight888"}}));
  EXPECT_NE(screen->findChild<QWidget *>("passwordRow"), nullptr); // reloaded: "local" now listed
}

TEST_F(Account, AnAccountWithoutEmailTypesOneAndDeletesWithoutPassword) {
  signedInAs({.email = "", .providers = {"kakao"}});
  open();
  ASSERT_TRUE(shows(View::account));
  EXPECT_EQ(find<QLabel>(screen, "emailLabel")->text(), tr("(이메일 없음)"));
  row("addEmailRow")->click();
  FormDialog *d = form();
  EXPECT_TRUE(find<QLineEdit>(d, "linkEmailField")->isEnabled());
  // Blanks alone do not count as an address. The password fields are still empty too, so this
  // error also shows that the email is checked first.
  type(d, "linkEmailField", "  ");
  d->actionButton()->click();
  EXPECT_EQ(d->errorLabel()->text(), tr("올바른 이메일을 입력해 주세요"));
  d->reject();
  ASSERT_TRUE(drainQueue()); // the cancelled change has ended

  row("deleteAccountRow")->click();
  d = form();
  ASSERT_NE(d, nullptr);
  // With kakao as its only provider the account has no password to confirm, so none is asked for
  // and the request body is an empty object.
  EXPECT_EQ(d->findChild<QLineEdit *>("deletePasswordField"), nullptr);
  d->actionButton()->click();
  EXPECT_TRUE(snackShows(tr("계정이 삭제되었습니다")));
  // Reading the profile and deleting the account use the same path, so the method of the last
  // request tells them apart.
  const auto deletes = service.requestsTo("/me");
  ASSERT_FALSE(deletes.isEmpty());
  EXPECT_EQ(deletes.last().method, "DELETE");
  EXPECT_EQ(deletes.last().body, "{}");
  // A successful deletion also ends the session on this machine and closes the screen.
  EXPECT_TRUE(secrets.values.isEmpty());
  EXPECT_EQ(nav->depth(), 1);
}

TEST_F(Account, DeletingWithAWrongPasswordKeepsTheSession) {
  signedInAs({.email = "r@x.example", .password = "right-pw"});
  open();
  ASSERT_TRUE(shows(View::account));
  row("deleteAccountRow")->click();
  FormDialog *d = form();
  type(d, "deletePasswordField", " wrong ");
  d->actionButton()->click();
  EXPECT_TRUE(snackShows(tr("비밀번호가 일치하지 않습니다")));
  // A password is sent exactly as typed, blanks included, unlike the nickname, which is trimmed.
  EXPECT_EQ(service.requestsTo("/me").last().json(), QJsonObject({{"password", " wrong "}}));
  // The refusal leaves the tokens in place and the account screen open above the root page.
  EXPECT_TRUE(secrets.values.contains("refresh"));
  EXPECT_EQ(nav->depth(), 2);
}

TEST_F(Account, FailedLoadOffersReloginOn401AndRetryOtherwise) {
  signedInAs({.email = "r@x.example"});
  // This fault has to be used up by the first load, because the retry below is expected to
  // succeed.
  service.addFault({.path = "/me", .status = 500});
  open();
  ASSERT_TRUE(shows(View::error));
  EXPECT_EQ(screen->error(), trf("요청 실패 (HTTP {code})", {{"code", 500}}));
  EXPECT_FALSE(screen->needsRelogin());
  click(screen, "retryButton");
  EXPECT_TRUE(shows(View::account));
  // The first screen must be gone and its push finished before open() replaces both members.
  screen->pop();
  ASSERT_TRUE(drainQueue()); // the push is answered

  // Two refusals, so that a repeated request after the first 401 is turned away as well.
  service.addFault({.path = "/me", .times = 2, .status = 401, .body = {{"error", "unauthorized"}}});
  open();
  ASSERT_TRUE(shows(View::error));
  EXPECT_TRUE(screen->needsRelogin());
  EXPECT_EQ(screen->error(), tr("세션이 만료되었습니다. 다시 로그인해 주세요."));
  click(screen, "reloginButton");
  // Signing in again starts by dropping the old tokens and closing this screen, so the user ends
  // up signed out on the root page.
  EXPECT_TRUE(waitUntil([&] { return secrets.values.isEmpty() && nav->depth() == 1; }));
  EXPECT_FALSE(signedIn());
}

TEST_F(Account, OfflineTheLocalSettingsAndSignOutStayWithTheErrorAsALine) {
  signedInAs({.email = "r@x.example"});
  // The service cannot be reached: every profile read loses its connection.
  service.addFault({.path = "/me", .times = 1000, .drop = true});
  const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(shots);
  const struct {
    AppLang lang;
    bool dark;
    const char *name;
  } looks[] = {{AppLang::ko, false, "ko_light"},
               {AppLang::en, false, "en_light"},
               {AppLang::ko, true, "ko_dark"},
               {AppLang::en, true, "en_dark"}};
  // Each pass opens a new screen, so the language and colours set beforehand apply from its first
  // layout.
  for (const auto &look : looks) {
    SCOPED_TRACE(look.name);
    container->read(appLangProvider).preview(look.lang);
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, look.dark));
    open();
    ASSERT_TRUE(shows(View::error));
    // tr() runs under the language of this pass, so one line checks both the Korean and the
    // English text.
    EXPECT_EQ(screen->error(), tr("서버에 연결할 수 없습니다"));
    // A lost connection says nothing about the session, so no new sign-in is asked for.
    EXPECT_FALSE(screen->needsRelogin());
    // The new body is shown from the event loop.
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>(screen, "errorView")->isVisibleTo(screen); }));
    for (const char *name : {"errorText", "retryButton", "languageRow", "closeToTrayRow",
                             "launchAtStartupRow", "ocrSettingsRow", "keyRow_scrollDown", "signOutRow"})
      EXPECT_TRUE(screen->findChild<QWidget *>(name) &&
                  screen->findChild<QWidget *>(name)->isVisibleTo(screen))
          << name;
    // Only what needs the service is left out.
    EXPECT_EQ(screen->findChild<QWidget *>("nicknameRow"), nullptr);
    EXPECT_EQ(screen->findChild<QWidget *>("deleteAccountRow"), nullptr);
    window->resize(520, 900);
    // Lets the resize be laid out before the picture is taken.
    QCoreApplication::processEvents();
    parvel::test::savedShot(window.get(), shots + QStringLiteral("/account_offline_%1.png").arg(look.name));
    screen->pop();
    // The next pass sets a new root, so the popped screen has to be off the stack first.
    ASSERT_TRUE(waitUntil([&] { return nav->depth() == 1; }));
  }
  // The last pass left English and dark colours. The colour scheme is set by a free function
  // outside the container, so ending the fixture would not undo it.
  container->read(appLangProvider).preview(AppLang::ko);
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));

  // The settings work without the service, and signing out ends the session.
  open();
  ASSERT_TRUE(shows(View::error));
  row("closeToTrayRow")->click();
  EXPECT_FALSE(screen->closeToTray());
  row("signOutRow")->click();
  QDialog *ask = dialogOf(screen, "confirmDialog");
  ASSERT_NE(ask, nullptr);
  ask->findChild<QPushButton *>("actionButton")->click();
  EXPECT_TRUE(waitUntil([&] { return nav->depth() == 1 && secrets.values.isEmpty(); }));
  EXPECT_FALSE(signedIn());
}

TEST_F(Account, SignOutAsksFirstAndKeepsTheLibrary) {
  signedInAs({.email = "r@x.example"});
  // Signing out must leave the store's pending changes alone, so the keys are compared before and
  // after.
  const QList<DirtyKey> keysBefore = store.dirtyKeys();
  open();
  ASSERT_TRUE(shows(View::account));
  row("signOutRow")->click();
  QDialog *ask = dialogOf(screen, "confirmDialog");
  ASSERT_NE(ask, nullptr);
  // Taken once the question is open, so any later access to the secrets would make the log differ.
  const QStringList asked = secrets.log;
  ask->findChild<QPushButton *>("cancelButton")->click();
  // The answer is queued; had it gone on, it would have read the token at once.
  ASSERT_TRUE(drainQueue());
  EXPECT_EQ(secrets.log, asked);
  EXPECT_TRUE(secrets.values.contains("refresh"));

  row("signOutRow")->click();
  ask = dialogOf(screen, "confirmDialog");
  ask->findChild<QPushButton *>("actionButton")->click();
  EXPECT_TRUE(waitUntil([&] { return nav->depth() == 1; }));
  EXPECT_TRUE(secrets.values.isEmpty());
  EXPECT_EQ(service.requestsTo("/auth/logout").size(), 1);
  EXPECT_FALSE(signedIn());
  EXPECT_EQ(store.dirtyKeys(), keysBefore);
}

TEST_F(Account, GoogleLinkReportsAMergeAndACancelShowsNothing) {
  signedInAs({.email = "r@x.example"});
  open();
  ASSERT_TRUE(shows(View::account));
  EXPECT_EQ(row("googleLinkRow")->title(), tr("Google 계정 연동"));
  // The merge flag is the JSON value true here and the number 1 further down. Only true brings the
  // merge message; 1 is treated as an ordinary link.
  service.setLinkMerged(true);
  row("googleLinkRow")->click();
  EXPECT_TRUE(snackShows(
      trf("{provider} 계정에 있던 기존 계정을 이 계정으로 통합했습니다", {{"provider", "Google"}})));
  // The title changes only when the profile has been read again, which may be after the message
  // appears.
  EXPECT_TRUE(waitUntil([&] { return row("googleLinkRow")->title() == tr("Google 계정 추가 연동"); }));
  clearSnack();

  service.setLinkMerged(1);
  row("googleLinkRow")->click();
  EXPECT_TRUE(snackShows(trf("{provider} 계정을 연동했습니다", {{"provider", "Google"}})));
  clearSnack();

  // The browser now returns with a refusal and no code, so there is nothing to pass on to the
  // service, and the request count must stay the same.
  browserAnswer = "error=access_denied";
  const auto before = service.requests().size();
  // Cleared so that the finished reply of the previous link cannot satisfy the wait below.
  lastVisit = nullptr;
  row("googleLinkRow")->click();
  // The callback has answered the browser; the cancelled link ends from the queue.
  ASSERT_TRUE(waitUntil([&] { return lastVisit && lastVisit->isFinished(); }));
  ASSERT_TRUE(drainQueue());
  EXPECT_EQ(snack(), QString());
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(Account, KeyCaptureSwapsTakenKeysAndEscapeCancels) {
  store.setLocalMode(true);
  open();
  auto &keys = container->read(keyBindingsProvider);
  const LogicalKey down = keys.state().keyOf(KeyAction::scrollDown);
  const LogicalKey up = keys.state().keyOf(KeyAction::scrollUp);
  // If both actions had the same key, the swap below could not be told from no change.
  ASSERT_NE(down.id, up.id);

  row("keyRow_scrollDown")->click();
  QDialog *capture = dialogOf(screen, "keyCaptureDialog");
  ASSERT_NE(capture, nullptr);
  // Escape closes the capture and is not taken as the new key.
  QTest::keyClick(capture, Qt::Key_Escape);
  ASSERT_TRUE(drainQueue()); // the cancelled capture has ended
  EXPECT_EQ(keys.state().keyOf(KeyAction::scrollDown), down);

  row("keyRow_scrollDown")->click();
  capture = dialogOf(screen, "keyCaptureDialog");
  // This key belongs to scrollUp. Giving it to scrollDown hands scrollUp the old scrollDown key,
  // so neither action loses its key and no key serves both.
  QTest::keyClick(capture, Qt::Key(up.qtKey()));
  EXPECT_TRUE(waitUntil([&] { return keys.state().keyOf(KeyAction::scrollDown) == up; }));
  EXPECT_EQ(keys.state().keyOf(KeyAction::scrollUp), down);
  EXPECT_EQ(find<QLabel>(screen, "keyLabel_scrollDown")->text(), up.label);
  EXPECT_EQ(find<QLabel>(screen, "keyLabel_scrollUp")->text(), down.label);

  // The store was new, so the keys read at the start were the defaults, and a reset has to bring
  // them back.
  click(screen, "resetKeysButton");
  EXPECT_EQ(keys.state().keyOf(KeyAction::scrollDown), down);
  EXPECT_EQ(find<QLabel>(screen, "keyLabel_scrollDown")->text(), down.label);
}

TEST_F(Account, KeyNamesFollowALanguageChosenAfterTheBindingsWereRead) {
  store.setLocalMode(true);
  AppLangNotifier &lang = container->read(appLangProvider);
  const AppLang before = lang.state().lang;
  lang.set(AppLang::ko);
  // The bindings are read while the interface is Korean.
  const LogicalKey down = container->read(keyBindingsProvider).state().keyOf(KeyAction::scrollDown);
  const QString korean = QKeySequence(down.qtKey()).toString(QKeySequence::NativeText);
  lang.set(AppLang::en);
  const QString english = QKeySequence(down.qtKey()).toString(QKeySequence::NativeText);
  // Without Korean key names both languages give the same text, and the checks below could not
  // tell them apart.
  if (korean == english) {
    // GTEST_SKIP returns at once, so the language must be put back here as well as at the end.
    lang.set(before);
    GTEST_SKIP() << "no Korean key names installed";
  }
  open();
  // The binding was read under Korean, but the screen opened under English: the label must follow
  // the language in use when it is shown.
  EXPECT_EQ(find<QLabel>(screen, "keyLabel_scrollDown")->text(), english);
  lang.set(AppLang::ko);
  // The copy of the key made earlier follows too, because displayLabel() works out the name when
  // it is called.
  EXPECT_EQ(down.displayLabel(), korean);
  lang.set(before);
}

TEST_F(Account, SwitchesAndTheLanguagePage) {
  store.setLocalMode(true);
  open();
  // No tray service is set in this test, and closing to the tray starts switched on.
  EXPECT_TRUE(screen->closeToTray());
  find<QCheckBox>(screen, "closeToTraySwitch")->click();
  EXPECT_FALSE(screen->closeToTray());
  // Clicking the row toggles its switch, just as clicking the switch itself does above.
  row("launchAtStartupRow")->click();
  EXPECT_TRUE(screen->launchAtStartup());
  EXPECT_TRUE(find<QCheckBox>(screen, "launchAtStartupSwitch")->isChecked());

  row("languageRow")->click();
  EXPECT_TRUE(waitUntil([&] {
    auto *page = qobject_cast<LanguageScreen *>(nav->top());
    // Opened from the settings, the language page must not behave as it does on a first run.
    return page && !page->firstRun();
  }));
}

// Switching on cannot write its entry.
struct UnwritableAutostart : AutostartEntry {
  bool isOn() const override { return false; }
  void setOn(bool on) override {
    // Only switching on fails, and isOn() stays false, so "off" is the value the screen has to
    // return to.
    if (on)
      throw AppError(QStringLiteral("autostart folder is read-only"));
  }
};

// Puts a real tray service, working on the fixture's store, behind the screen. The pointer is set
// after the base SetUp but before a screen is opened, in time for the provider to read it.
struct AccountWithTray : Account {
  void SetUp() override {
    Account::SetUp();
    settings = std::make_unique<LocalStoreSettings>(store);
    trayService = std::make_unique<WindowTrayService>(*settings, autostart);
    tray = trayService.get();
  }
  void TearDown() override {
    // The base goes first: it ends the screens and the container, which only borrow the tray
    // pointer, before the service is destroyed.
    Account::TearDown();
    trayService.reset();
  }
  // The tray service refers to this and to the settings, so both are declared before it and
  // outlive it.
  UnwritableAutostart autostart;
  std::unique_ptr<LocalStoreSettings> settings;
  std::unique_ptr<WindowTrayService> trayService;
};

TEST_F(AccountWithTray, SwitchesWriteThroughAndAFailedWriteKeepsTheOldValue) {
  // The opposite of the starting value seen without a tray, so an "off" on the screen can only
  // have come from the saved settings.
  store.saveSettings("app", QJsonObject{{"closeToTray", false}});
  store.setLocalMode(true);
  open();
  EXPECT_FALSE(screen->closeToTray()); // read once at opening
  EXPECT_FALSE(find<QCheckBox>(screen, "closeToTraySwitch")->isChecked());
  find<QCheckBox>(screen, "closeToTraySwitch")->click();
  EXPECT_TRUE(screen->closeToTray());
  // The new value has reached the service and not just the screen.
  EXPECT_TRUE(trayService->closeToTray());

  QCheckBox *autostartSwitch = find<QCheckBox>(screen, "launchAtStartupSwitch");
  // The click turns the box on first; when the write throws, the box and the screen's value must
  // both go back to off.
  autostartSwitch->click();
  EXPECT_FALSE(screen->launchAtStartup());
  EXPECT_FALSE(autostartSwitch->isChecked());
  EXPECT_EQ(snack(), QString()); // no message for it
}

} // namespace
} // namespace parvel::test
