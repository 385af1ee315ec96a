/*
 * Takes pictures of the OCR settings screen and of the run screen at setup, while running and when
 * done, for each pairing of two languages and two colour schemes. A pass first clears the fake
 * service's faults and requests, then shoots the settings, then seeds one stored page and runs the
 * folder. A held clock is released step by step, so the running picture shows a chosen state. No
 * picture is compared here; the assertions wait for the state each one needs.
 */
#include "ocr_fixture.h"

#include <QComboBox>
#include <QLineEdit>

using namespace parvel;
using namespace parvel::ocr_test;
using parvel::test::FakeService;
using parvel::test::waitUntil;

namespace {

// The run screen in its three phases and the settings screen, light and dark,
// in Korean and English, into the artifacts folder.
TEST_F(OcrFixture, ScreenshotsOfBothScreens) {
  const QString folder = dir.filePath(QStringLiteral("Shots"));
  QDir().mkpath(folder);
  for (int i = 1; i <= 4; ++i) {
    // Numbers are padded to three digits, so i = 4 gives 004.png, the page name seeded below.
    QFile f(folder + QStringLiteral("/%1.png").arg(i, 3, 10, QChar(u'0')));
    f.open(QIODevice::WriteOnly);
    f.write(pageImage(i));
  }
  for (const AppLang lang : {AppLang::ko, AppLang::en})
    for (const bool dark : {false, true}) {
      const QString suffix = QStringLiteral("_%1_%2").arg(appLangCode(lang), dark ? u"dark" : u"light");
      SCOPED_TRACE(suffix.toStdString());
      setAppLang(lang);
      applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
      service.clearFaults();
      service.clearRequests();

      // Settings: Azure chosen with its values.
      secrets.values = {
          {ocrkeys::provider, QStringLiteral("azure")},
          {ocrkeys::azureEndpoint, QStringLiteral("https://my-vision.cognitiveservices.azure.com/")},
          {ocrkeys::azureKey, QStringLiteral("0123456789abcdef")}};
      auto *settings = new OcrSettingsScreen(*container);
      spawn(nav->push<bool>(settings));
      ASSERT_TRUE(waitUntil([&] { return !settings->isLoading(); }));
      shoot(QStringLiteral("ocr_settings") + suffix);
      nav->maybePop();
      ASSERT_TRUE(waitUntil([&] { return nav->top() == root; }));

      // Run: one page already stored, a given-up page while running.
      useAzure();
      clock->hold = true;
      OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Shots")});
      // The hash is read from an open screen, so this first one only serves to seed the store.
      // Results left by the previous pass for the same folder are cleared before that.
      store.clearOcrResults(s->sourceHash());
      store.putOcrResult(s->sourceHash(), QStringLiteral("004.png"), QStringLiteral("stored"));
      nav->maybePop();
      ASSERT_TRUE(waitUntil([&] { return answered; }));
      s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Shots")});
      shoot(QStringLiteral("ocr_run_setup") + suffix);

      service.addFault({.path = FakeService::kAzurePath, .times = 3, .status = 503, .rawBody = "busy"});
      click(s, "startButton");
      ASSERT_TRUE(waitUntil(
          [&] {
            // A poll that finds another state lets one held wait go. The loop ends with two pages
            // counted and one wait still held, which keeps the run in place for the picture.
            if (s->done() == 2 && clock->pending.size() == 1)
              return true;
            clock->releaseOne();
            return false;
          },
          30s));
      shoot(QStringLiteral("ocr_run_running") + suffix);
      clock->releaseAll();
      ASSERT_TRUE(waitPhase(s, OcrRunScreen::Phase::done));
      shoot(QStringLiteral("ocr_run_done") + suffix);
      click(s, "closeButton");
      ASSERT_TRUE(waitUntil([&] { return answered; }));
    }
}

} // namespace
