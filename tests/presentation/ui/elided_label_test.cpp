#include "presentation/ui/elided_label.h"
#include "support/async_wait.h"

#include <QHBoxLayout>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace parvel;
using parvel::test::drainQueue;
using parvel::test::waitUntil;

namespace {

const QString kTitle = QStringLiteral(
    "아주 긴 제목의 소설 — 안개 낀 강가에서 만난 사람들과 그해 여름의 기억, 그리고 다시 돌아온 "
    "가을의 이야기 제3권 개정판");

// Cut to the label's width: the start of the full text and an ellipsis, no
// wider than the label, in the font the label has now.
void expectCutToFit(const ElidedLabel *label) {
  const QString shown = label->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(label->fullText().startsWith(shown.chopped(1))) << shown.toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
  EXPECT_GT(label->contentsRect().width(), 0);
}

// A bar of a button and a title in a window's column, as the reader's and
// the viewer's top bars hold them; the bar starts hidden.
struct TitleBar {
  QWidget window;
  QWidget *bar = new QWidget;
  ElidedLabel *title = new ElidedLabel(bar);
  TitleBar() {
    auto *column = new QVBoxLayout(&window);
    column->addWidget(bar);
    column->addStretch(1);
    auto *row = new QHBoxLayout(bar);
    row->addWidget(new QToolButton(bar));
    row->addWidget(title, 1);
    bar->hide();
    window.resize(320, 120);
  }
  void show() {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void resize(int width) {
    window.resize(width, 120);
    ASSERT_TRUE(waitUntil([&] { return window.width() == width; }));
    ASSERT_TRUE(drainQueue()); // the layouts have run
  }
};

TEST(ElidedLabel, AHiddenLabelHoldsItsWholeTextAndIsCutToTheWidthItIsShownAt) {
  TitleBar t;
  t.title->setFullText(kTitle);
  t.show();
  // Never shown: nothing was cut to a width it never had.
  EXPECT_EQ(t.title->text(), kTitle);

  t.bar->show();
  ASSERT_TRUE(drainQueue());
  ASSERT_TRUE(t.title->isVisible());
  expectCutToFit(t.title);
  const qsizetype at320 = t.title->text().size();

  // Wider while shown: more of it.
  t.resize(560);
  expectCutToFit(t.title);
  EXPECT_GT(t.title->text().size(), at320);
  const qsizetype at560 = t.title->text().size();

  // Narrower while hidden: cut again for the width it is shown at.
  t.bar->hide();
  t.resize(260);
  t.bar->show();
  ASSERT_TRUE(drainQueue());
  expectCutToFit(t.title);
  EXPECT_LT(t.title->text().size(), at560);

  // A text given while hidden shows whole when it fits.
  t.bar->hide();
  t.title->setFullText(QStringLiteral("강"));
  EXPECT_EQ(t.title->text(), QStringLiteral("강"));
  t.bar->show();
  ASSERT_TRUE(drainQueue());
  EXPECT_EQ(t.title->text(), QStringLiteral("강"));
}

TEST(ElidedLabel, AStyleSheetSetWhileHiddenCutsTheTextForTheFontItGives) {
  TitleBar t;
  t.title->setObjectName(QStringLiteral("title"));
  t.title->setFullText(kTitle);
  t.show();
  t.bar->show();
  ASSERT_TRUE(drainQueue());
  expectCutToFit(t.title);
  const qsizetype plain = t.title->text().size();

  // The bar's sheet gives the title a larger, heavier font while it is hidden.
  t.bar->hide();
  t.bar->setStyleSheet(QStringLiteral("#title { font-size: 26px; font-weight: 600; }"));
  t.bar->show();
  ASSERT_TRUE(drainQueue());
  EXPECT_EQ(t.title->font().pixelSize(), 26);
  expectCutToFit(t.title);
  EXPECT_LT(t.title->text().size(), plain);

  // A font set while shown cuts it again.
  QFont small = t.title->font();
  small.setPixelSize(9);
  t.bar->setStyleSheet(QString());
  t.title->setFont(small);
  ASSERT_TRUE(drainQueue());
  expectCutToFit(t.title);
  EXPECT_GT(t.title->text().size(), plain);
}

} // namespace
