/*
 * Exercises the page-jump panel inside a real bottom sheet with simulated keys, clicks and paste,
 * and checks which page numbers reach the reader. The fixture opens the panel with a callback that
 * records requested pages, so a test can show both that the right page went and that nothing else
 * did. Closing is asynchronous, so tests that submit wait on the shared done flag before they look
 * at the recorded pages.
 */
#include "panel_fixture.h"

#include "presentation/reader/page_jump_panel.h"
#include "presentation/ui/bottom_sheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace parvel {
namespace {

class PageJumpPanelTest : public PanelTest {
protected:
  PageJumpPanel *open(qint64 current, qint64 total) {
    auto *panel = new PageJumpPanel(*providers, current, total, [this](qint64 page) {
      gone.append(page);
      // The sheet is already closed when the reader moves.
      sheetOpenAtGo = hasOpenSheet(&window);
    });
    done = show(panel);
    return panel;
  }

  QList<qint64> gone;
  // Starts true so that a test expecting false also fails when the callback never ran.
  bool sheetOpenAtGo = true;
  std::shared_ptr<SheetDone> done;
};

TEST_F(PageJumpPanelTest, ShowsWhereTheReaderIsAndFocusesTheField) {
  PageJumpPanel *panel = open(3, 42);
  EXPECT_EQ(panel->findChild<QLabel *>("pageJumpTitle")->text(), QStringLiteral("쪽 이동"));
  EXPECT_EQ(panel->findChild<QLabel *>("pageJumpWhere")->text(), QStringLiteral("현재 3 / 전체 42쪽"));
  EXPECT_EQ(panel->field()->placeholderText(), QStringLiteral("1 ~ 42"));
  EXPECT_TRUE(panel->field()->hasFocus());
  EXPECT_TRUE(panel->field()->text().isEmpty());
  EXPECT_TRUE(panel->errorText().isEmpty());
}

TEST_F(PageJumpPanelTest, TypedDigitsGoAndCloseFirst) {
  PageJumpPanel *panel = open(1, 10);
  // Leading zeros are ignored; letters typed in between are dropped.
  QTest::keyClicks(panel->field(), QStringLiteral("0x0a7"));
  // The x and a are dropped as they are typed, but the zeros stay in the field; 007 becomes page 7
  // only on submitting.
  EXPECT_EQ(panel->field()->text(), QStringLiteral("007"));
  QTest::mouseClick(panel->goButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done->done; }, 2000));
  EXPECT_EQ(gone, QList<qint64>({7}));
  EXPECT_FALSE(sheetOpenAtGo);
}

TEST_F(PageJumpPanelTest, EnterGoesToo) {
  PageJumpPanel *panel = open(1, 10);
  QTest::keyClicks(panel->field(), QStringLiteral("10"));
  QTest::keyClick(panel->field(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done->done; }, 2000));
  EXPECT_EQ(gone, QList<qint64>({10}));
}

TEST_F(PageJumpPanelTest, OutOfRangeShowsTheErrorAndStaysOpen) {
  // With one page only 1 goes; zeros, an empty field and 2 do not.
  PageJumpPanel *panel = open(1, 1);
  for (const QString &typed : {QString(), QStringLiteral("0"), QStringLiteral("0000"), QStringLiteral("2")}) {
    // A refused entry stays in the field, so without clearing, the next one would be appended to
    // it.
    panel->field()->clear();
    QTest::keyClicks(panel->field(), typed);
    QTest::mouseClick(panel->goButton(), Qt::LeftButton);
    ASSERT_TRUE(test::drainQueue()); // a close would have answered the sheet by now
    EXPECT_EQ(panel->errorText(), QStringLiteral("1 ~ 1 사이의 쪽 번호를 입력해 주세요"))
        << typed.toStdString();
    EXPECT_FALSE(done->done);
  }
  // Covers all four refused entries at once, since the same panel stayed open through the loop.
  EXPECT_TRUE(gone.isEmpty());
  // The error stays while the panel is open, even while typing a valid page.
  panel->field()->clear();
  QTest::keyClicks(panel->field(), QStringLiteral("1"));
  EXPECT_FALSE(panel->errorText().isEmpty());
  QTest::keyClick(panel->field(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done->done; }, 2000));
  EXPECT_EQ(gone, QList<qint64>({1}));
}

TEST_F(PageJumpPanelTest, PastedTextKeepsOnlyItsDigits) {
  PageJumpPanel *panel = open(1, 500);
  QGuiApplication::clipboard()->setText(QStringLiteral("p. 1 2 3"));
  QTest::keyClick(panel->field(), Qt::Key_V, Qt::ControlModifier);
  // Pasting goes through the same filter as typing: the letter, the dot and the spaces vanish, and
  // the three separate digits join into 123, which is within 500.
  EXPECT_EQ(panel->field()->text(), QStringLiteral("123"));
  panel->go();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done->done; }, 2000));
  EXPECT_EQ(gone, QList<qint64>({123}));
}

} // namespace
} // namespace parvel
