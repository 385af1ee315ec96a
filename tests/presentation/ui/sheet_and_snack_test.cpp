/*
 * Opens bottom sheets and snack bar lines in real windows and checks their answers, geometry,
 * focus walk and queueing. A detached coroutine shows each sheet and writes its answer to a
 * Result, while the test works on the SheetOverlay found under the window and then waits for that
 * Result. The overlay outlives the answer for a moment, so loops wait until it has vanished before
 * opening the next sheet; otherwise the lookup could return the old one. The snack bar test uses
 * one host per window and follows its current line and its queue.
 */
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/snack_bar.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

// A panel of a given height with a button that closes the sheet with a value.
QWidget *panel(int height, QPushButton **button = nullptr) {
  auto *w = new QWidget;
  auto *layout = new QVBoxLayout(w);
  auto *b = new QPushButton("pick");
  layout->addWidget(b);
  w->setMinimumHeight(height);
  // The button passes itself, so closeSheet has to find the sheet from a widget inside the panel.
  QObject::connect(b, &QPushButton::clicked, b, [b] { closeSheet(b, QStringLiteral("picked")); });
  if (button)
    *button = b;
  return w;
}

struct Result {
  // The outer optional is empty while the sheet is open, the inner one when it closed without a
  // usable value.
  std::optional<std::optional<QString>> value;
};
// The panel pointer and the options are copied into the coroutine's frame, so a temporary `{}` is
// fine, but `into` must live until the sheet has answered.
QCoro::Task<> open(QWidget *anchor, QWidget *p, SheetOptions o, Result *into) {
  into->value = co_await showSheet<QString>(anchor, p, o);
}

class SheetTest : public ::testing::Test {
protected:
  void SetUp() override {
    window.resize(600, 800);
    window.setCentralWidget(new QLabel("below"));
    window.show();
    // Clicks and measurements need a window that is really shown; a fatal failure in SetUp keeps
    // the test body from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Null when no sheet is present, which the loops below use as their sign that the last one is
  // gone.
  SheetOverlay *overlay() { return window.findChild<SheetOverlay *>(); }
  void settle(const Result &r) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.value.has_value(); }, 2000));
  }
  QMainWindow window;
};

TEST_F(SheetTest, ThePanelClosesTheSheetWithItsValue) {
  QPushButton *button = nullptr;
  Result r;
  open(window.centralWidget(), panel(100, &button), {}, &r);
  ASSERT_TRUE(overlay());
  EXPECT_TRUE(hasOpenSheet(&window));
  EXPECT_EQ(overlay()->geometry(), window.rect()) << "the scrim covers the window";
  QTest::mouseClick(button, Qt::LeftButton);
  settle(r);
  EXPECT_EQ(*r.value, "picked");
  EXPECT_FALSE(hasOpenSheet(&window));
}

TEST_F(SheetTest, DismissingAnswersNone) {
  struct Case {
    const char *what;
    SheetOptions options;
    std::function<void(SheetOverlay *)> act;
    bool closes;
  };
  const Case cases[] = {
      {"scrim tap",
       {},
       [](SheetOverlay *o) { QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(10, 10)); },
       true},
      {"Escape", {}, [](SheetOverlay *o) { QTest::keyClick(o, Qt::Key_Escape); }, true},
      {"tap on the panel",
       {},
       [](SheetOverlay *o) {
         // In the 600 by 800 window this is (300, 795), just above the bottom edge, where the
         // panel sits.
         QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(o->width() / 2, o->height() - 5));
       },
       false},
      {"not dismissible",
       {.dismissible = false},
       [](SheetOverlay *o) {
         // (10, 10) lies on the scrim, far above the panel at the bottom. Both ways out are tried
         // here, and neither may answer.
         QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(10, 10));
         QTest::keyClick(o, Qt::Key_Escape);
       },
       false},
  };
  for (const Case &c : cases) {
    Result r;
    open(&window, panel(100), c.options, &r);
    SheetOverlay *o = overlay();
    ASSERT_TRUE(o);
    c.act(o);
    if (c.closes) {
      settle(r);
      EXPECT_EQ(*r.value, std::nullopt) << c.what;
    } else {
      // A close would have queued its answer by now.
      ASSERT_TRUE(parvel::test::drainQueue());
      EXPECT_FALSE(r.value.has_value()) << c.what;
      // Closing from code still works when the user may not dismiss the sheet, and it leaves the
      // window free for the next case.
      dismissSheet(o->panel());
      settle(r);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay(); }, 2000)); // the overlay is deleted later
  }
}

TEST_F(SheetTest, HeightFollowsTheOptions) {
  struct Case {
    const char *what;
    int wanted;
    SheetOptions options;
    // A negative value means the height need only be at least `wanted` and less than 60 px above
    // it.
    int expected;
  };
  // The window is 800 px high, so the default limit is 800 * 9 / 16 = 450 and the expanded height
  // is 0.85 * 800 = 680, even for a panel that wants only 100.
  const Case cases[] = {
      {"small panel", 150, {}, -1},
      {"tall panel is cut at 9/16", 700, {}, 800 * 9 / 16},
      {"fit content lets it grow", 700, {.fitContent = true}, -1},
      {"fit content stops at the window", 1000, {.fitContent = true}, 800},
      {"expanded is 0.85 of the window", 100, {.expanded = true}, 680},
  };
  for (const Case &c : cases) {
    Result r;
    open(&window, panel(c.wanted), c.options, &r);
    QWidget *frame = overlay()->findChild<QWidget *>("sheetPanel");
    ASSERT_TRUE(frame);
    const int h = frame->height();
    if (c.expected < 0) {
      // For the 150 px panel anything from 150 to 209 passes, which leaves room for what the frame
      // adds around it.
      EXPECT_GE(h, c.wanted) << c.what;
      EXPECT_LT(h, c.wanted + 60) << c.what;
    } else {
      EXPECT_EQ(h, c.expected) << c.what;
    }
    // QRect::bottom() is top + height - 1, so a frame flush with the lower edge of the window ends
    // at 799.
    EXPECT_EQ(frame->geometry().bottom(), window.height() - 1) << c.what;
    dismissSheet(overlay()->panel());
    settle(r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay(); }, 2000));
  }
}

TEST_F(SheetTest, TabAndShiftTabGoRoundTheSheetAlone) {
  // Controls under the scrim, before and after the sheet in the window's chain.
  auto *below = new QWidget;
  auto *belowLayout = new QVBoxLayout(below);
  for (const char *name : {"under-1", "under-2"}) {
    auto *b = new QPushButton(name);
    b->setObjectName(name);
    belowLayout->addWidget(b);
  }
  window.setCentralWidget(below);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  auto *p = new QWidget;
  auto *layout = new QVBoxLayout(p);
  QList<QWidget *> own;
  for (const char *name : {"a", "b", "c"}) {
    auto *b = new QPushButton(name);
    b->setObjectName(name);
    layout->addWidget(b);
    own << b;
  }
  // A hidden button must be left out of the walk; if it counted, the round would have four stops
  // instead of three.
  auto *hidden = new QPushButton("hidden");
  layout->addWidget(hidden);
  hidden->hide();
  Result r;
  open(below, p, {}, &r);
  // The sheet takes the focus by itself; the walk may start only after that has happened.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QApplication::focusWidget() && p->isAncestorOf(QApplication::focusWidget()); }));
  const struct {
    const char *what;
    Qt::KeyboardModifiers modifiers;
    int step;
  } walks[] = {{"Tab", {}, 1}, {"Shift+Tab", Qt::ShiftModifier, -1}};
  for (const auto &w : walks) {
    SCOPED_TRACE(w.what);
    own.first()->setFocus(Qt::OtherFocusReason);
    QStringList seen;
    // Two full rounds, six steps for three buttons, so both the wrap at the end and the step after
    // it are covered.
    for (int i = 1; i <= 2 * int(own.size()); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, w.modifiers);
      QWidget *at = QApplication::focusWidget();
      ASSERT_NE(at, nullptr);
      seen << at->objectName();
      const qsizetype n = own.size();
      // The second modulo keeps the index from going negative: the first Shift+Tab gives (-1 % 3 +
      // 3) % 3 = 2, button "c", and the fourth Tab gives 1, button "b".
      EXPECT_EQ(at, own[((w.step * i) % n + n) % n]) << seen.join(u' ').toStdString();
    }
  }
  dismissSheet(p);
  settle(r);
}

TEST_F(SheetTest, AWrongTypeOrAWindowThatGoesAnswersNone) {
  Result r;
  QPushButton *b = nullptr;
  open(&window, panel(100, &b), {}, &r);
  // An int where the sheet was opened for a QString: the sheet still closes, but its answer is
  // none.
  closeSheet(b, 42);
  settle(r);
  EXPECT_EQ(*r.value, std::nullopt);

  auto *other = new QWidget;
  other->resize(300, 300);
  other->show();
  Result r2;
  open(other, panel(100), {}, &r2);
  // Destroying the window under an open sheet must still end the wait, or the coroutine would
  // never resume.
  delete other;
  settle(r2);
  EXPECT_EQ(*r2.value, std::nullopt);
}

TEST(SnackBar, OneLineAtATimeInOrderAndRemoveAll) {
  QWidget window;
  window.resize(500, 400);
  window.show();
  SnackBarHost *host = SnackBarHost::of(&window);
  auto *child = new QWidget(&window);
  EXPECT_EQ(SnackBarHost::of(child), host) << "one host per window";

  host->showMessage("first", 80ms);
  host->showMessage("second\nline", 500ms); // long enough to be seen on a loaded machine
  EXPECT_EQ(host->currentText(), "first");
  // Only lines not yet shown are counted; "first" is already on screen.
  EXPECT_EQ(host->waiting(), 1);
  EXPECT_TRUE(host->isVisible());
  EXPECT_EQ(host->geometry().bottom() < window.height(), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->currentText() == "second line"; }, 2000))
      << "line breaks become blanks";
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->currentText().isEmpty(); }, 2000));
  EXPECT_FALSE(host->isVisible());

  // Half an hour, so within this test only removeAll can take the line away.
  showSnackBar(child, "uploading", 1800s);
  showSnackBar(child, "queued", 1s);
  host->removeAll();
  EXPECT_EQ(host->currentText(), "");
  EXPECT_EQ(host->waiting(), 0);
  showSnackBar(child, "done");
  EXPECT_EQ(host->currentText(), "done") << "shown at once after removeAll";
}

} // namespace
