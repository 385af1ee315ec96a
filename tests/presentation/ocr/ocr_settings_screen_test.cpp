/*
 * Tests the OCR settings screen against a fake secret store and a fake OCR service. The store's
 * log shows which keys were read or written and in what order, and the service's request list
 * shows what a key check really sent. Saving and checking run asynchronously, so the tests click a
 * button and then wait for the snack-bar line or the end of the busy state before they look at
 * either fake. Pressing the verify button saves first, which is why the saved message is awaited
 * before the result of the check.
 */
#include "ocr_fixture.h"

#include <QComboBox>
#include <QLineEdit>

using namespace parvel;
using namespace parvel::ocr_test;
using parvel::test::FakeService;
using parvel::test::waitUntil;

namespace {

struct SettingsTest : OcrFixture {
  // Opens the screen and waits until its stored values are loaded, so a test can type without
  // being overwritten. Google has no address field on the screen, so the options point its calls
  // at the fake service; the Clova and Azure tests type the address instead.
  OcrSettingsScreen *openSettings() {
    OcrProviderOptions o;
    o.timeouts = {5s, 5s};
    o.visionUrl = service.baseUrl();
    auto *screen = new OcrSettingsScreen(*container, o);
    spawn(nav->push<bool>(screen));
    EXPECT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
    return screen;
  }
  QLineEdit *field(QWidget *s, const char *name) { return find<QLineEdit>(s, name); }
  // Picks a provider as a user would: setCurrentIndex alone does not emit activated, so the signal
  // follows by hand.
  void choose(OcrSettingsScreen *s, const QString &value) {
    auto *box = find<QComboBox>(s, "providerChoice");
    const int i = box->findData(value);
    box->setCurrentIndex(i);
    emit box->activated(i);
  }
  // Snack-bar lines in the order they are shown.
  bool shows(const QString &text, milliseconds limit = 10s) {
    // Compares with the line shown at the moment of each poll, so successive calls must name the
    // lines in the order they appear.
    return waitUntil([&] { return snack() == text; }, limit);
  }
};

TEST_F(SettingsTest, AFirstOpeningShowsClovaWithEmptyMaskedFields) {
  secrets.values.clear();
  OcrSettingsScreen *s = openSettings();
  EXPECT_EQ(s->choice(), QStringLiteral("clova"));
  EXPECT_EQ(find<QLabel>(s, "title")->text(), QStringLiteral("OCR 설정"));
  EXPECT_TRUE(find<QWidget>(s, "clovaGroup")->isVisibleTo(s));
  EXPECT_FALSE(find<QWidget>(s, "googleGroup")->isVisibleTo(s));
  EXPECT_FALSE(find<QWidget>(s, "azureGroup")->isVisibleTo(s));
  for (const char *name : {"clovaInvokeUrl", "clovaSecret", "googleApiKey", "azureEndpoint", "azureKey"})
    EXPECT_TRUE(field(s, name)->text().isEmpty()) << name;
  // The three secrets are masked, while the two addresses stay readable.
  for (const char *name : {"clovaSecret", "googleApiKey", "azureKey"})
    EXPECT_EQ(field(s, name)->echoMode(), QLineEdit::Password) << name;
  for (const char *name : {"clovaInvokeUrl", "azureEndpoint"})
    EXPECT_EQ(field(s, name)->echoMode(), QLineEdit::Normal) << name;
  EXPECT_EQ(secrets.log.first(), QStringLiteral("read:ocr.provider"));
}

TEST_F(SettingsTest, LoadsTheStoredChoiceAndEveryField) {
  // The Clova secret and the Azure endpoint are left out on purpose: the log below must still show
  // a read for each of them.
  secrets.values = {{ocrkeys::provider, QStringLiteral("google")},
                    {ocrkeys::clovaInvokeUrl, QStringLiteral("https://c.example/general")},
                    {ocrkeys::googleApiKey, QStringLiteral("g-key")},
                    {ocrkeys::azureKey, QStringLiteral("a-key")}};
  OcrSettingsScreen *s = openSettings();
  EXPECT_EQ(s->choice(), QStringLiteral("google"));
  EXPECT_EQ(find<QComboBox>(s, "providerChoice")->currentData().toString(), QStringLiteral("google"));
  EXPECT_TRUE(find<QWidget>(s, "googleGroup")->isVisibleTo(s));
  EXPECT_EQ(field(s, "googleApiKey")->text(), QStringLiteral("g-key"));
  // Fields of the providers that are not chosen are filled too, though their groups are hidden.
  EXPECT_EQ(field(s, "clovaInvokeUrl")->text(), QStringLiteral("https://c.example/general"));
  EXPECT_EQ(field(s, "azureKey")->text(), QStringLiteral("a-key"));
  EXPECT_EQ(secrets.log,
            (QStringList{QStringLiteral("read:ocr.provider"), QStringLiteral("read:ocr.clova.invokeUrl"),
                         QStringLiteral("read:ocr.clova.secret"), QStringLiteral("read:ocr.google.apiKey"),
                         QStringLiteral("read:ocr.azure.endpoint"), QStringLiteral("read:ocr.azure.key")}));
}

TEST_F(SettingsTest, SavingWritesEveryKeyTrimmedAndKeepsWhatWasTyped) {
  secrets.values.clear();
  OcrSettingsScreen *s = openSettings();
  choose(s, QStringLiteral("azure"));
  EXPECT_TRUE(find<QWidget>(s, "azureGroup")->isVisibleTo(s));
  EXPECT_TRUE(secrets.values.isEmpty()); // nothing is written until saving
  field(s, "azureEndpoint")->setText(QStringLiteral("  https://res.cognitiveservices.azure.com/ \t"));
  // U+3000 is the ideographic space, which trimming must remove as well: the stored value is
  // key-1.
  field(s, "azureKey")->setText(QStringLiteral("\u3000key-1 "));
  field(s, "clovaSecret")->setText(QStringLiteral(" kept "));
  // Drops the reads made while opening, so the log holds the writes of the save alone.
  secrets.log.clear();
  click(s, "saveButton");
  ASSERT_TRUE(shows(QStringLiteral("OCR 설정을 저장했습니다")));
  EXPECT_EQ(secrets.log,
            (QStringList{QStringLiteral("write:ocr.provider"), QStringLiteral("write:ocr.clova.invokeUrl"),
                         QStringLiteral("write:ocr.clova.secret"), QStringLiteral("write:ocr.google.apiKey"),
                         QStringLiteral("write:ocr.azure.endpoint"), QStringLiteral("write:ocr.azure.key")}));
  EXPECT_EQ(secrets.values.value(ocrkeys::provider), QStringLiteral("azure"));
  EXPECT_EQ(secrets.values.value(ocrkeys::azureEndpoint),
            QStringLiteral("https://res.cognitiveservices.azure.com/"));
  EXPECT_EQ(secrets.values.value(ocrkeys::azureKey), QStringLiteral("key-1"));
  EXPECT_EQ(secrets.values.value(ocrkeys::clovaSecret), QStringLiteral("kept"));
  // value() returns an empty string for a missing key too, so contains() is needed to prove that
  // the empty field was written.
  EXPECT_TRUE(secrets.values.contains(ocrkeys::googleApiKey));
  EXPECT_EQ(secrets.values.value(ocrkeys::googleApiKey), QString());
  // Trimming applies to the stored copy; the text in the field stays as typed.
  EXPECT_EQ(field(s, "azureKey")->text(), QStringLiteral("\u3000key-1 "));
}

TEST_F(SettingsTest, AFailedKeyringSaveIsAnErrorNeverASuccess) {
  OcrSettingsScreen *s = openSettings();
  secrets.failWrites = true;
  click(s, "saveButton");
  ASSERT_TRUE(shows(QStringLiteral("OCR 설정을 저장하지 못했습니다: secret service unavailable")));
  // Checking saves first, and that save fails as well, so no call may reach the service.
  click(s, "verifyButton");
  ASSERT_TRUE(test::waitUntil([&] { return !s->isBusy(); })); // the check has ended
  EXPECT_EQ(service.ocrCalls(), 0);
  EXPECT_FALSE(s->isBusy());
}

TEST_F(SettingsTest, VerifyingCallsTheServiceOnceWithTheTinyPng) {
  secrets.values.clear();
  OcrSettingsScreen *s = openSettings();
  choose(s, QStringLiteral("azure"));
  // The space after the address must be trimmed before the call, or the request would not arrive
  // at the expected path.
  field(s, "azureEndpoint")->setText(service.baseUrl() + QStringLiteral(" "));
  field(s, "azureKey")->setText(service.ocr().azureKey);
  click(s, "verifyButton");
  // The click makes the screen busy at once, before the event loop runs again, so the state can be
  // checked without waiting.
  EXPECT_TRUE(s->isBusy());
  EXPECT_FALSE(find<QPushButton>(s, "saveButton")->isEnabled());
  EXPECT_FALSE(find<QPushButton>(s, "verifyButton")->isEnabled());
  click(s, "verifyButton"); // ignored while busy
  ASSERT_TRUE(shows(QStringLiteral("OCR 설정을 저장했습니다")));
  ASSERT_TRUE(shows(QStringLiteral("Azure AI Vision OCR 키 확인 완료 — 호출 성공")));
  EXPECT_FALSE(s->isBusy());
  const QList<test::SeenRequest> seen = service.requestsTo(FakeService::kAzurePath);
  // One request for two clicks: the second came while the buttons were disabled.
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].body.size(), 69);
  EXPECT_EQ(seen[0].body, ocrTestPng());
  const QImage img = QImage::fromData(seen[0].body, "PNG");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(1, 1));
  EXPECT_EQ(img.pixelColor(0, 0).rgb(), QColor(Qt::white).rgb());
}

TEST_F(SettingsTest, AFailedVerificationShowsTheServicesAnswerWithoutTheKey) {
  secrets.values.clear();
  // The service expects another secret than the one typed, so it answers 401 and its body becomes
  // part of the message.
  service.ocr().clovaSecret = QStringLiteral("the-right-one");
  OcrSettingsScreen *s = openSettings();
  field(s, "clovaInvokeUrl")->setText(service.baseUrl() + service.ocr().clovaPath);
  field(s, "clovaSecret")->setText(QStringLiteral("typed-wrong-secret"));
  click(s, "verifyButton");
  ASSERT_TRUE(shows(QStringLiteral("OCR 설정을 저장했습니다")));
  ASSERT_TRUE(
      shows(QStringLiteral(R"(키 검증 실패: Clova 401: {"code":"0002","message":"Authentication Failed"})")));
  EXPECT_FALSE(snack().contains(u"typed-wrong-secret"));
  // The typed secret was saved before the check, and a failed check does not take it back.
  EXPECT_EQ(secrets.values.value(ocrkeys::clovaSecret), QStringLiteral("typed-wrong-secret"));
}

TEST_F(SettingsTest, AnEmptyKeyIsReportedWithoutAnyCall) {
  OcrSettingsScreen *s = openSettings();
  choose(s, QStringLiteral("google"));
  // Three spaces trim to an empty key, which ends the check before a request is made.
  field(s, "googleApiKey")->setText(QStringLiteral("   "));
  click(s, "verifyButton");
  ASSERT_TRUE(shows(QStringLiteral("OCR 설정을 저장했습니다")));
  ASSERT_TRUE(shows(QStringLiteral("선택한 공급자의 키 입력이 비어 있습니다")));
  EXPECT_EQ(service.requests().size(), 0);
  EXPECT_EQ(secrets.values.value(ocrkeys::googleApiKey), QString());
}

TEST_F(SettingsTest, LeavingDuringAVerificationStillShowsItsResult) {
  OcrSettingsScreen *s = openSettings();
  choose(s, QStringLiteral("google"));
  field(s, "googleApiKey")->setText(service.ocr().googleKey);
  // The answer is delayed by 300 ms, which leaves time to close the screen while the call is still
  // open.
  service.addFault({.path = FakeService::kVisionPath, .status = 500, .rawBody = "later", .delayMs = 300});
  click(s, "verifyButton");
  // Leaving only after the request has arrived makes sure the check is really under way.
  ASSERT_TRUE(waitUntil([&] { return service.ocrCalls() == 1; }));
  nav->maybePop();
  ASSERT_TRUE(shows(QStringLiteral("키 검증 실패: Vision 500: later")));
  EXPECT_EQ(nav->top(), root);
}

} // namespace
