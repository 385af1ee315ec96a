/*
 * Checks that the OCR settings screen saves into a real Secret Service and loads the values again.
 * The test runs itself twice: the parent starts the same test as a child process through a session
 * script, and an environment variable tells the child to do the actual work. The child saves
 * through one screen, reads the store directly, then opens a second screen on the same container.
 * The parent only judges how the child ended.
 */
#include "ocr_fixture.h"

#include "data/remote/secret_store.h"
#include "support/keyring_child.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>

using namespace parvel;
using namespace parvel::ocr_test;
using parvel::test::waitUntil;

namespace {

const char *const kChildMode = "PARVEL_OCR_KEYRING_CHILD";

// Inside a private session bus with an unlocked gnome-keyring: the settings
// screen saves into the real Secret Service and reads it back on reopening.
void childInSession() {
  auto keyring = std::make_shared<KeychainSecretStore>(QStringLiteral("parvel-ocr-test"));
  // The process ID makes the secret differ between runs, so the file search below looks for this
  // run's value and not for a leftover.
  const QString secret = QStringLiteral("azure-") + QString::number(QCoreApplication::applicationPid());
  ProviderContainer container({ocrSecretStoreProvider.overrideWith(
      [keyring](ProviderRef) { return std::shared_ptr<SecretStore>(keyring); })});
  QMainWindow window;
  auto *nav = new Navigator;
  window.setCentralWidget(nav);
  nav->setRoot(new Page);
  window.show();

  auto *s = new OcrSettingsScreen(container);
  spawn(nav->push<bool>(s));
  ASSERT_TRUE(waitUntil([&] { return !s->isLoading(); }, 30s));
  EXPECT_EQ(s->choice(), QStringLiteral("clova"));
  auto *box = s->findChild<QComboBox *>(QStringLiteral("providerChoice"));
  box->setCurrentIndex(box->findData(QStringLiteral("azure")));
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the signal is
  // sent by hand.
  emit box->activated(box->currentIndex());
  // The spaces around the address and before the key must be gone in the store, while the address
  // keeps its final slash.
  s->findChild<QLineEdit *>(QStringLiteral("azureEndpoint"))->setText(QStringLiteral(" https://r.example/ "));
  s->findChild<QLineEdit *>(QStringLiteral("azureKey"))->setText(QStringLiteral("  ") + secret);
  s->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
  // Saving is asynchronous; the store is read only after the screen has reported success.
  ASSERT_TRUE(waitUntil(
      [&] { return SnackBarHost::of(&window)->currentText() == QStringLiteral("OCR 설정을 저장했습니다"); },
      30s))
      << SnackBarHost::of(&window)->currentText().toStdString();
  EXPECT_EQ(test::wait(keyring->read(ocrkeys::azureKey)), secret);
  EXPECT_EQ(test::wait(keyring->read(ocrkeys::azureEndpoint)), QStringLiteral("https://r.example/"));
  EXPECT_EQ(test::wait(keyring->read(ocrkeys::provider)), QStringLiteral("azure"));
  // The secret's plain bytes must not appear in a file under the session's home folder.
  EXPECT_FALSE(test::anyFileHolds(qEnvironmentVariable("HOME"), secret.toUtf8()));

  nav->maybePop();
  auto *again = new OcrSettingsScreen(container);
  spawn(nav->push<bool>(again));
  ASSERT_TRUE(waitUntil([&] { return !again->isLoading(); }, 30s));
  EXPECT_EQ(again->choice(), QStringLiteral("azure"));
  EXPECT_EQ(again->findChild<QLineEdit *>(QStringLiteral("azureKey"))->text(), secret);
  nav->clear();
  // All six keys are removed, including those the test left empty, because the save is expected to
  // have gone to the real keyring.
  for (const QString &key : {ocrkeys::provider, ocrkeys::clovaInvokeUrl, ocrkeys::clovaSecret,
                             ocrkeys::googleApiKey, ocrkeys::azureEndpoint, ocrkeys::azureKey})
    test::wait(keyring->remove(key));
}

TEST(OcrSettingsKeyring, SavesIntoARealGnomeKeyring) {
  // The child takes this branch and must return here, or it would start a child of its own.
  if (qEnvironmentVariable(kChildMode) == u"session") {
    childInSession();
    return;
  }
  const QString script = test::keyringSessionScript();
  ASSERT_TRUE(QFileInfo::exists(script)) << script.toStdString();
  const test::ChildRun run =
      test::runCurrentTestAsChild(kChildMode, QStringLiteral("session"), {QStringLiteral("/bin/sh"), script},
                                  QProcessEnvironment::systemEnvironment(), 180'000);
  ASSERT_TRUE(run.finished) << run.output.toStdString();
  const QString output = run.output;
  // Exit code 77 means the session could not be started, so it skips the test and has to be
  // handled before the check for 0.
  if (run.exitCode == 77)
    GTEST_SKIP() << "no gnome-keyring session could be started: " << output.trimmed().toStdString();
  EXPECT_TRUE(run.normalExit);
  EXPECT_EQ(run.exitCode, 0) << output.toStdString();
}

} // namespace
