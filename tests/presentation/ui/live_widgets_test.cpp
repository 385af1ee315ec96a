/*
 * Exercises two widgets that change while they are on screen: a progress bar that clamps its value
 * and slides while its range is empty and it is visible, and a label that takes a new text without
 * a layout pass. An event filter on the widget and on its window notes paints and layout requests.
 * The tests clear what was noted, make one change, wait for a paint and then judge what came. The
 * label's test ends with a plain QLabel, whose layout request shows that the filter does see them.
 */
#include "presentation/ui/linear_progress.h"
#include "presentation/ui/live_label.h"
#include "support/async_wait.h"

#include <QEvent>
#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <utility>

using namespace parvel;
using parvel::test::waitUntil;

namespace {

// Notes the paints a widget gets and the layout requests its parent gets.
class Recorder : public QObject {
public:
  // Both widgets are borrowed. The tests declare the recorder after the window, so it dies first,
  // and Qt drops the filter of a destroyed object.
  Recorder(QWidget *painted, QWidget *parent) : painted_(painted), parent_(parent) {
    painted->installEventFilter(this);
    parent->installEventFilter(this);
  }
  QList<QRect> paints;
  int layoutRequests = 0;

protected:
  bool eventFilter(QObject *o, QEvent *e) override {
    if (o == painted_ && e->type() == QEvent::Paint)
      paints.append(static_cast<QPaintEvent *>(e)->rect());
    if (o == parent_ && e->type() == QEvent::LayoutRequest)
      ++layoutRequests;
    // False passes the event on to its widget, so watching changes neither the painting nor the
    // layout.
    return false;
  }

private:
  QWidget *painted_;
  QWidget *parent_;
};

// A widget added to the box becomes a child of top, which then gets its layout requests and
// deletes it. The box is built on top, so top has to be declared first.
struct Window {
  QWidget top;
  QVBoxLayout *box = new QVBoxLayout(&top);
  Window() { top.resize(400, 120); }
  void show() {
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
};

TEST(LinearProgress, ValuesStayInTheRangeAndOnlyAnEmptyRangeSlides) {
  struct Case {
    int min, max, value, expected;
    bool slides;
  } cases[] = {
      {0, 300, 120, 120, false}, {0, 300, 400, 300, false}, {0, 300, -5, 0, false},
      {10, 20, 15, 15, false},   {0, 0, 5, 0, true},        {7, 3, 9, 7, true}, // max below min: empty
  };
  Window w;
  auto *bar = new LinearProgress;
  w.box->addWidget(bar);
  w.show();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " ← " << c.value);
    // The range goes first, as the expected value depends on it: in 0..300, 400 gives 300 and -5
    // gives 0. An empty range holds its minimum, so 9 in 7..3 gives 7.
    bar->setRange(c.min, c.max);
    bar->setValue(c.value);
    EXPECT_EQ(bar->value(), c.expected);
    EXPECT_EQ(bar->isAnimating(), c.slides);
  }
  // A hidden bar draws no frames.
  bar->setRange(0, 0);
  EXPECT_TRUE(bar->isAnimating());
  bar->hide();
  EXPECT_FALSE(bar->isAnimating());
  bar->show();
  EXPECT_TRUE(bar->isAnimating());
}

TEST(LinearProgress, AStepRepaintsOnlyTheStripItMovedOver) {
  Window w;
  auto *bar = new LinearProgress;
  bar->setFixedSize(300, 6);
  w.box->addWidget(bar);
  bar->setRange(0, 300);
  Recorder rec(bar, &w.top);
  w.show();
  ASSERT_TRUE(waitUntil([&] { return !rec.paints.isEmpty(); }));
  // Showing the window lays it out; requests counted from here on belong to the steps.
  rec.layoutRequests = 0;
  const std::pair<int, int> steps[] = {{0, 30}, {30, 31}, {31, 100}, {100, 40}};
  for (const auto &[from, to] : steps) {
    SCOPED_TRACE(testing::Message() << from << " → " << to);
    rec.paints.clear();
    bar->setValue(to);
    ASSERT_TRUE(waitUntil([&] { return !rec.paints.isEmpty(); }));
    // The bar is 300 pixels wide for a range of 300, so a unit is a pixel: 30 to 31 repaints one
    // column at x 30, and 100 back to 40 repaints 60 columns from x 40.
    EXPECT_EQ(rec.paints.last(), QRect(std::min(from, to), 0, std::abs(to - from), 6));
  }
  EXPECT_EQ(rec.layoutRequests, 0);
}

TEST(LiveLabel, ANewTextRepaintsTheLabelWithoutLayingTheWindowOut) {
  Window w;
  auto *live = new LiveLabel;
  auto *plain = new QLabel;
  w.box->addWidget(live);
  w.box->addWidget(plain);
  w.show();
  Recorder rec(live, &w.top);
  for (const QString &text :
       {QStringLiteral("1 / 300 페이지"), QStringLiteral("12 / 300 페이지"), QStringLiteral("vol/123.jpg")}) {
    rec.paints.clear();
    live->setLiveText(text);
    EXPECT_EQ(live->liveText(), text);
    EXPECT_EQ(live->accessibleName(), text);
    ASSERT_TRUE(waitUntil([&] { return !rec.paints.isEmpty(); }));
  }
  EXPECT_EQ(rec.layoutRequests, 0);
  const int height = live->height();
  live->setLiveText(
      QStringLiteral("a text far too long for the label's width, which is cut with an ellipsis at "
                     "its end instead of growing the label or wrapping onto a second line"));
  EXPECT_EQ(live->sizeHint().height(), height);
  // A QLabel's new text asks for the layout: the check above can see it.
  plain->setText(QStringLiteral("12 / 300 페이지"));
  ASSERT_TRUE(waitUntil([&] { return rec.layoutRequests > 0; }));
}

} // namespace
