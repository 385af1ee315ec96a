/*
 * Drives the home screen through two clicks, first the account button and then the recognition
 * row, and checks which page ends up on top of the navigator.
 */
#include "presentation/home/home_fixture.h"

#include "presentation/account/account_screen.h"
#include "presentation/ocr/ocr_settings_screen.h"

namespace parvel::home_test {
namespace {

class OcrAccountRowTest : public HomeFixture {};

// The account screen's recognition row opens the real settings screen.
TEST_F(OcrAccountRowTest, TheAccountScreensOcrRowOpensTheSettingsScreen) {
  start();
  home->accountButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top()->objectName() == u"accountScreen"; }));
  ListRow *row = nullptr;
  // The search is repeated on each poll and its hit kept, so row is set once this assertion
  // passes.
  ASSERT_TRUE(test::waitUntil(
      [&] { return (row = nav->top()->findChild<ListRow *>(QStringLiteral("ocrSettingsRow"))) != nullptr; },
      10s));
  row->click();
  ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<OcrSettingsScreen *>(nav->top()) != nullptr; }));
  EXPECT_EQ(nav->top()->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("OCR 설정"));
}

} // namespace
} // namespace parvel::home_test
