#include "ocr_fixture.h"

#include "data/remote/secret_store.h"

#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>

using namespace parvel;
using namespace parvel::ocr_test;
using parvel::test::waitUntil;

namespace {

const char *const kChildMode = "PARVEL_OCR_KEYRING_CHILD";

bool anyFileHolds(const QString &folder, const QByteArray &needle) {
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
      return true;
  }
  return false;
}

// Inside a private session bus with an unlocked gnome-keyring: the settings
// screen saves into the real Secret Service and reads it back on reopening.
void childInSession() {
  auto keyring = std::make_shared<KeychainSecretStore>(QStringLiteral("parvel-ocr-test"));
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
  emit box->activated(box->currentIndex());
  s->findChild<QLineEdit *>(QStringLiteral("azureEndpoint"))->setText(QStringLiteral(" https://r.example/ "));
  s->findChild<QLineEdit *>(QStringLiteral("azureKey"))->setText(QStringLiteral("  ") + secret);
  s->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
  ASSERT_TRUE(waitUntil(
      [&] { return SnackBarHost::of(&window)->currentText() == QStringLiteral("OCR 설정을 저장했습니다"); },
      30s))
      << SnackBarHost::of(&window)->currentText().toStdString();
  EXPECT_EQ(test::wait(keyring->read(ocrkeys::azureKey)), secret);
  EXPECT_EQ(test::wait(keyring->read(ocrkeys::azureEndpoint)), QStringLiteral("https://r.example/"));
  EXPECT_EQ(test::wait(keyring->read(ocrkeys::provider)), QStringLiteral("azure"));
  EXPECT_FALSE(anyFileHolds(qEnvironmentVariable("HOME"), secret.toUtf8()));

  nav->maybePop();
  auto *again = new OcrSettingsScreen(container);
  spawn(nav->push<bool>(again));
  ASSERT_TRUE(waitUntil([&] { return !again->isLoading(); }, 30s));
  EXPECT_EQ(again->choice(), QStringLiteral("azure"));
  EXPECT_EQ(again->findChild<QLineEdit *>(QStringLiteral("azureKey"))->text(), secret);
  nav->clear();
  for (const QString &key : {ocrkeys::provider, ocrkeys::clovaInvokeUrl, ocrkeys::clovaSecret,
                             ocrkeys::googleApiKey, ocrkeys::azureEndpoint, ocrkeys::azureKey})
    test::wait(keyring->remove(key));
}

TEST(OcrSettingsKeyring, SavesIntoARealGnomeKeyring) {
  if (qEnvironmentVariable(kChildMode) == u"session") {
    childInSession();
    return;
  }
  const QString script =
      QFileInfo(qEnvironmentVariable("PARVEL_TEST_DATA") + QStringLiteral("/../support/keyring_session.sh"))
          .absoluteFilePath();
  ASSERT_TRUE(QFileInfo::exists(script)) << script.toStdString();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChildMode), QStringLiteral("session"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("/bin/sh"),
          {script, QCoreApplication::applicationFilePath(),
           QStringLiteral("--gtest_filter=OcrSettingsKeyring.SavesIntoARealGnomeKeyring")});
  ASSERT_TRUE(p.waitForFinished(180'000));
  const QString output = QString::fromLocal8Bit(p.readAll());
  if (p.exitCode() == 77)
    GTEST_SKIP() << "no gnome-keyring session could be started: " << output.trimmed().toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
}

} // namespace
