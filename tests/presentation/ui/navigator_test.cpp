/*
 * Runs a Navigator inside a real window and checks which page is on top, what each push answers
 * and in what order pages close. Test pages write to one shared log when their pop guard is asked
 * and when they close. Detached coroutines await the pushes and record each answer in a Waiting,
 * with a copy of the log taken on resuming. Answers arrive through the event loop, so a test acts,
 * settles on the Waiting and only then reads the result. Sheets are laid over pages to check who
 * receives the back keys.
 */
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/navigator.h"
#include "support/async_wait.h"
#include "support/run_task.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// A page that records its close path in a shared log.
class TestPage : public Page {
public:
  TestPage(QString name, QStringList *log) : name_(std::move(name)), log_(log) {}
  bool canPop() override {
    log_->append(name_ + " asked");
    return allowPop;
  }
  bool allowPop = true;

protected:
  void closing() override { log_->append(name_ + " closed"); }

private:
  QString name_;
  QStringList *log_;
};

// Awaits a push and notes what the close log held when the wait ended.
template <class R> struct Waiting {
  // Two levels: the outer optional is empty while the push is pending, the inner one when it ended
  // without a value. A pop without a result therefore reads as a set outer optional holding
  // nullopt.
  std::optional<std::optional<R>> result;
  QStringList logAtResume;
};
// Callers drop the returned task. A QCoro task starts at once and runs on without its handle, so
// `into` and `log` must stay alive until the push has answered.
template <class R>
QCoro::Task<> await(QCoro::Task<std::optional<R>> push, Waiting<R> *into, const QStringList *log) {
  auto r = co_await push;
  // Copied at the moment of resuming, so pages that close later cannot hide an answer that came
  // too early.
  into->logAtResume = *log;
  into->result = std::move(r);
}

class NavigatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    window.resize(400, 300);
    window.setCentralWidget(nav = new Navigator);
    window.show();
    nav->setRoot(root = new TestPage("root", &log));
  }
  template <class R> void settle(const Waiting<R> &w) {
    // A failed ASSERT returns from this helper only, and gtest allows it just in functions
    // returning void.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.result.has_value(); }, 2000));
  }

  QStringList log; // outlives the window, whose pages write to it
  QMainWindow window;
  Navigator *nav = nullptr;
  TestPage *root = nullptr;
};

TEST_F(NavigatorTest, APushWaitsForThePagesResult) {
  auto *page = new TestPage("a", &log);
  auto got = test::runTask([&]() -> QCoro::Task<std::optional<QString>> {
    // The timer can fire only once the event loop runs, and by then the push below is already
    // waiting. The lambda object lives until the end of the full expression, so its captures stay
    // valid for the whole wait.
    QTimer::singleShot(0, page, [page] { page->popWith(QStringLiteral("chosen")); });
    co_return co_await nav->push<QString>(page);
  }());
  EXPECT_EQ(got, "chosen");
  EXPECT_EQ(log, QStringList{"a closed"});
  EXPECT_EQ(nav->top(), root);
  EXPECT_TRUE(root->isVisible());

  struct Case {
    const char *what;
    std::function<void(TestPage *)> leave;
  };
  // Three ways to leave that must all read as no value. The 42 is an int while the push waits for
  // a QString: a mismatch is answered with none, not converted.
  const Case cases[] = {
      {"popped without a result", [](TestPage *p) { p->pop(); }},
      {"a result of another type", [](TestPage *p) { p->popWith(42); }},
      {"closed by the navigator", [this](TestPage *p) { nav->closePage(p, {}); }},
  };
  for (const Case &c : cases) {
    auto *p = new TestPage("b", &log);
    Waiting<QString> w;
    await(nav->push<QString>(p), &w, &log);
    // No event loop pass is needed here: the push puts the page on top before it first suspends.
    EXPECT_EQ(nav->top(), p);
    EXPECT_FALSE(root->isVisible()) << "only the top page shows";
    c.leave(p);
    settle(w);
    EXPECT_EQ(*w.result, std::nullopt) << c.what;
  }
}

TEST_F(NavigatorTest, TheUsersWayBackAsksThePopGuard) {
  auto *page = new TestPage("guarded", &log);
  page->allowPop = false;
  Waiting<int> w;
  await(nav->push<int>(page), &w, &log);
  EXPECT_FALSE(nav->maybePop());
  EXPECT_EQ(nav->top(), page);
  EXPECT_EQ(log, QStringList{"guarded asked"});

  page->allowPop = true;
  EXPECT_TRUE(nav->maybePop());
  settle(w);
  EXPECT_EQ(*w.result, std::nullopt);
  // Each maybePop asks the guard afresh, once refused and once allowed, and only the second is
  // followed by a close.
  EXPECT_EQ(log, (QStringList{"guarded asked", "guarded asked", "guarded closed"}));

  EXPECT_FALSE(nav->maybePop()) << "the first page stays";
  EXPECT_EQ(nav->top(), root);
}

TEST_F(NavigatorTest, AReplacingPushForwardsItsResultToTheOriginalCaller) {
  auto *first = new TestPage("first", &log);
  auto *second = new TestPage("second", &log);
  Waiting<QString> original, replacing;
  await(nav->push<QString>(first), &original, &log);
  await(nav->pushReplacement<QString>(second), &replacing, &log);
  EXPECT_EQ(log, QStringList{"first closed"});
  // The root and the replacing page; the replaced one has already left the stack.
  EXPECT_EQ(nav->depth(), 2);
  EXPECT_EQ(nav->top(), second);
  // An answer to the replaced page's push would be queued by now.
  ASSERT_TRUE(test::drainQueue());
  EXPECT_FALSE(original.result.has_value()) << "the replaced page's caller still waits";

  second->popWith(QStringLiteral("next"));
  // One popWith answers both waits: the replacing push itself and the caller inherited from the
  // replaced page.
  settle(original);
  settle(replacing);
  EXPECT_EQ(*original.result, "next");
  EXPECT_EQ(*replacing.result, "next");
}

TEST_F(NavigatorTest, TearingDownClosesEveryPageFirstThenAnswersWithNone) {
  auto *a = new TestPage("a", &log);
  auto *b = new TestPage("b", &log);
  Waiting<int> wa, wb;
  await(nav->push<int>(a), &wa, &log);
  await(nav->push<int>(b), &wb, &log);

  nav->popToRoot();
  settle(wa);
  settle(wb);
  EXPECT_EQ(nav->top(), root);
  EXPECT_EQ(log, (QStringList{"b closed", "a closed"})) << "top first, through the normal close path";
  EXPECT_EQ(*wa.result, std::nullopt);

  log.clear();
  Waiting<int> wc;
  auto *c = new TestPage("c", &log);
  await(nav->push<int>(c), &wc, &log);
  // Unlike popToRoot, this takes the root page as well, so the depth falls to 0.
  nav->clear();
  settle(wc);
  EXPECT_EQ(nav->depth(), 0);
  // Had c been answered as soon as it closed, the copy would hold only "c closed".
  EXPECT_EQ(wc.logAtResume, (QStringList{"c closed", "root closed"}))
      << "every page closed before any answer";
  EXPECT_EQ(*wc.result, std::nullopt);
}

TEST_F(NavigatorTest, AWindowThatGoesAnswersItsPushesWithNone) {
  auto *w = new QMainWindow;
  auto *n = new Navigator;
  w->setCentralWidget(n);
  n->setRoot(new TestPage("r2", &log));
  Waiting<int> pending;
  // A QPointer turns null when the page is destroyed, so the test can watch for that without
  // holding a dangling pointer.
  QPointer<TestPage> page = new TestPage("p2", &log);
  await(n->push<int>(page), &pending, &log);
  delete w;
  settle(pending);
  EXPECT_EQ(*pending.result, std::nullopt);
  EXPECT_EQ(log, (QStringList{"p2 closed", "r2 closed"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.isNull(); }, 2000)); // deleted later
  EXPECT_TRUE(page.isNull());
}

TEST_F(NavigatorTest, ThePageInFrontIsTheTopOneWithNothingOverIt) {
  auto *page = new TestPage("front", &log);
  Waiting<int> w;
  await(nav->push<int>(page), &w, &log);
  EXPECT_TRUE(page->isFront());
  EXPECT_FALSE(root->isFront());

  Waiting<int> sheet;
  // The anchor is a parameter because parameters are copied into the coroutine's frame, while
  // captures would live only as long as the lambda object.
  auto sheetTask = [](QWidget *anchor) -> QCoro::Task<std::optional<int>> {
    co_return co_await showSheet<int>(anchor, new QLabel("panel"));
  };
  await(sheetTask(page), &sheet, &log);
  EXPECT_FALSE(page->isFront()) << "a sheet over it";
  dismissSheet(window.findChild<SheetOverlay *>()->panel());
  settle(sheet);
  EXPECT_TRUE(page->isFront());
  page->pop();
  settle(w);
}

} // namespace

TEST_F(NavigatorTest, EscapeAndAltLeftGoBackThroughThePopGuard) {
  struct Case {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool back;
  };
  const Case cases[] = {
      {"Escape", Qt::Key_Escape, Qt::NoModifier, true},
      {"Alt+Left", Qt::Key_Left, Qt::AltModifier, true},
      {"Left alone", Qt::Key_Left, Qt::NoModifier, false},
      {"Ctrl+Escape", Qt::Key_Escape, Qt::ControlModifier, false},
      {"Alt+Right", Qt::Key_Right, Qt::AltModifier, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Entries from the pass before would spoil the comparisons; "Left alone", for one, leaves "a
    // closed" from its own cleanup.
    log.clear();
    auto *page = new TestPage("a", &log);
    Waiting<int> w;
    await(nav->push<int>(page), &w, &log);
    ASSERT_EQ(nav->top(), page);
    // Sent to the window's handle rather than to a chosen widget, so Qt itself decides who
    // receives the key.
    QTest::keyClick(window.windowHandle(), c.key, c.mods);
    if (!c.back) {
      EXPECT_EQ(nav->top(), page);
      EXPECT_TRUE(log.isEmpty()) << log.join(u',').toStdString();
      // Cleanup for keys that must not go back: the page is popped directly, without its guard, so
      // the next case starts from the root again.
      page->pop();
      settle(w);
      continue;
    }
    settle(w);
    EXPECT_EQ(log, QStringList({"a asked", "a closed"}));
    EXPECT_EQ(*w.result, std::nullopt);
    EXPECT_EQ(nav->top(), root);
  }

  // The guard can keep the page; the root page never leaves.
  auto *guarded = new TestPage("g", &log);
  guarded->allowPop = false;
  Waiting<int> w;
  await(nav->push<int>(guarded), &w, &log);
  log.clear();
  QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
  EXPECT_EQ(log, QStringList{"g asked"});
  EXPECT_EQ(nav->top(), guarded);
  guarded->allowPop = true;
  QTest::keyClick(window.windowHandle(), Qt::Key_Left, Qt::AltModifier);
  settle(w);
  EXPECT_EQ(nav->top(), root);
  log.clear();
  QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
  // The root writes to this same log, so an empty log shows that its guard was not even asked.
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(nav->depth(), 1);
}

TEST_F(NavigatorTest, AnOpenSheetTakesEscapeBeforeThePage) {
  auto *page = new TestPage("a", &log);
  Waiting<int> w;
  await(nav->push<int>(page), &w, &log);
  auto *panel = new QLabel("sheet");
  // Outer empty while the sheet is open, inner empty once it closed without a value.
  std::optional<std::optional<bool>> closed;
  auto showing = [](QWidget *anchor, QWidget *panel,
                    std::optional<std::optional<bool>> *out) -> QCoro::Task<> {
    *out = co_await showSheet<bool>(anchor, panel);
  };
  showing(page, panel, &closed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasOpenSheet(&window); }, 2000));
  // Not in front: the keys are not the navigator's; Escape closes the sheet.
  QTest::keyClick(window.windowHandle(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_TRUE(hasOpenSheet(&window));
  QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, 2000));
  EXPECT_EQ(*closed, std::nullopt);
  EXPECT_EQ(nav->top(), page);
  EXPECT_FALSE(log.contains("a asked"));
  // With the sheet gone, the same key now reaches the navigator and pops the page.
  QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
  settle(w);
  EXPECT_EQ(nav->top(), root);
}
