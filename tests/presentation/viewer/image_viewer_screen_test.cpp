/*
 * Drives the image viewer through a fixture that builds archives of generated pages, pushes the
 * viewer on a navigator and sends it keys, taps, wheel turns and gamepad buttons. After each
 * action the tests compare the viewer's state, the geometry of its views and the store, where
 * progress, view modes, bookmarks and reading sessions end up. Decoding, animation, saving and
 * closing finish on the event loop, so a test waits for the condition before it compares. Page
 * indexes start at 0, while labels and the slider count from 1. Closing leaves a result that is
 * either empty or the neighbouring file to open next.
 */
#include "viewer_fixture.h"

#include "core/i18n/tr.h"
#include "data/local/formats/pdf/pdf_page_source.h"
#include "data/platform/gamepad_input.h"
#include "presentation/ui/elided_label.h"
#include "presentation/viewer/page_bookmark_sheet.h"
#include "presentation/viewer/thumbnail_grid_sheet.h"

#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QSlider>

#include "support/async_wait.h"
#include "support/pdf_builder.h"
#include "support/screenshot.h"

#include <algorithm>

using namespace parvel;
using namespace parvel::viewer_test;

namespace {

// A ceiling for waits on decoding and layout; generous, since sanitised
// builds on a loaded machine decode many times slower.
constexpr int kWait = 30'000;

// Adds nothing to Page; it exists to lie over the viewer and be popped again.
class OtherPage : public Page {};

// Awaits the covering push and drops its answer. Callers drop the task too, and it finishes by
// itself when the page is popped.
QCoro::Task<> covering(QCoro::Task<std::optional<int>> push) {
  co_await push;
}

} // namespace

TEST_F(ViewerTest, OpensAtTheStoredPageAndTurnsByKeyTapZoneAndWheelInBothDirections) {
  const QString path = archive(QStringLiteral("comic.cbz"), jpegPages(8));
  // Both passes use the same file and therefore the same book record, so each sets the direction
  // and the progress anew instead of relying on what the other left.
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    std::shared_ptr<ImagePageSource> pages;
    const Book b = record(path, &pages);
    store.setReadingDir(b.hash, rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"));
    // Page 3 is put back for each pass, since the left-to-right pass ends on page 5 and that
    // position has been saved by then.
    ReadingProgress p;
    p.bookHash = b.hash;
    p.pageIndex = 3;
    p.updatedAt = Instant::fromMillis(1000);
    store.putProgress(p);
    open(path);
    ASSERT_TRUE(pageShown(3));
    EXPECT_EQ(viewer->state()->rtl(), rtl);
    EXPECT_EQ(viewer->pagedView()->shownPage(), 3);

    // Keys: Space forward, Shift+Space back, the bound arrows turn pages in paged mode.
    key(Qt::Key_Space);
    EXPECT_EQ(viewer->state()->page(), 4);
    key(Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(viewer->state()->page(), 3);
    // Keys keep their meaning right to left, so the expected pages do not depend on `rtl`; of the
    // inputs tried here, only the tap zones are mirrored.
    key(Qt::Key_Down);
    EXPECT_EQ(viewer->state()->page(), 4);
    key(Qt::Key_Up);
    EXPECT_EQ(viewer->state()->page(), 3);

    // Tap zones: mirrored right to left; the middle does nothing.
    tap(viewer->pagedView(), at(0.8));
    // From page 3 a tap on the right leads to 4, or to 2 when reading right to left. The tap on
    // the left undoes it, so both passes are back at 3.
    EXPECT_EQ(viewer->state()->page(), rtl ? 2 : 4);
    pastDoubleTap(); // two taps farther apart than a double tap
    tap(viewer->pagedView(), at(0.2));
    EXPECT_EQ(viewer->state()->page(), 3);
    pastDoubleTap();
    tap(viewer->pagedView(), at(0.5));
    EXPECT_EQ(viewer->state()->page(), 3);
    EXPECT_FALSE(viewer->chrome()->visible()) << "a tap in the middle does not show the bars";

    // Wheel: one notch (120) is 60 px, one page; downward is the next page in either direction.
    wheel(viewer->pagedView(), QPoint(0, -120));
    EXPECT_EQ(viewer->state()->page(), 4);
    wheel(viewer->pagedView(), QPoint(0, 120));
    EXPECT_EQ(viewer->state()->page(), 3);
    wheel(viewer->pagedView(), QPoint(0, -60)); // half a notch gathers
    // Half a notch is 30 px of the 60 a page needs: it is remembered, not dropped, and the second
    // half completes the turn.
    EXPECT_EQ(viewer->state()->page(), 3);
    wheel(viewer->pagedView(), QPoint(0, -60));
    EXPECT_EQ(viewer->state()->page(), 4);
    // A touch-pad's pixels: fingers up 60 px is the next page.
    wheel(viewer->pagedView(), QPoint(0, 0), QPoint(0, -60));
    // The angle delta was zero, so this step can only have come from the pixel delta.
    EXPECT_EQ(viewer->state()->page(), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(5); }, kWait));

    // The position is saved 500 ms after the last move.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.progress(b.hash)->pageIndex == 5; }, kWait));
    viewer->topBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
    // The outer optional tells that the viewer has closed; the inner one is empty because no
    // neighbour was chosen.
    EXPECT_FALSE(*result) << "the back button closes without a neighbour";
  }
}

TEST_F(ViewerTest, FitsCycleAndADoubleTapInTheMiddleZoomsAroundTheTap) {
  const QString path = archive(QStringLiteral("tall.cbz"), jpegPages(4, 300, 900));
  // The view's clock is replaced by this number, so the time between two taps is exact however
  // slow the machine is. It moves only where the test moves it.
  qint64 clockMs = 10'000;
  open(path);
  PagedImageView *v = viewer->pagedView();
  v->clock = [&clockMs] { return clockMs; };
  const QSizeF viewSize(v->size());
  // Whole page: inside the view, centred.
  QRectF r = v->displayRect();
  EXPECT_NEAR(r.height(), viewSize.height(), 1.0);
  // The pages are 300 by 900, so a page that fills the height is a third as wide.
  EXPECT_NEAR(r.width(), viewSize.height() / 3, 1.0);
  EXPECT_NEAR(r.center().x(), viewSize.width() / 2, 1.0);

  viewer->setChrome(true);
  QToolButton *fit = viewer->bottomBar()->fitButton();
  EXPECT_EQ(fit->text(), QStringLiteral("전체 맞춤"));
  fit->click();
  EXPECT_EQ(fit->text(), QStringLiteral("가로 맞춤"));
  // Another fit means another decoded size, so the picture has to be ready again before the
  // rectangle is compared.
  ASSERT_TRUE(QTest::qWaitFor([&] { return v->pageReady(); }, kWait));
  r = v->displayRect();
  EXPECT_NEAR(r.width(), viewSize.width(), 1.0);
  EXPECT_NEAR(r.top(), 0.0, 0.5) << "a page taller than the screen starts at its top";
  fit->click();
  EXPECT_EQ(fit->text(), QStringLiteral("세로 맞춤"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return v->pageReady(); }, kWait));
  // For a page this narrow, fitting the height gives the same height as fitting the whole page;
  // the two fits are told apart by the button's text.
  EXPECT_NEAR(v->displayRect().height(), viewSize.height(), 1.0);
  fit->click();
  EXPECT_EQ(fit->text(), QStringLiteral("전체 맞춤"));
  viewer->setChrome(false);

  // Double tap at the middle: 2× around the tapped point, no page turn.
  const QPoint mid = at(0.5);
  tap(v, mid);
  clockMs += 100;
  tap(v, mid);
  ASSERT_TRUE(v->zoomed());
  EXPECT_EQ(v->transform().m11(), 2.0);
  // The tapped point must stay in place: doubling around p needs a shift of -p, and 2p - p is p
  // again.
  EXPECT_EQ(v->transform().map(QPointF(mid)), QPointF(mid));
  EXPECT_EQ(viewer->state()->page(), 0);
  // Zoomed: single taps never turn; a double tap anywhere unzooms.
  clockMs += 1000;
  tap(v, at(0.9));
  EXPECT_EQ(viewer->state()->page(), 0);
  // The tap 100 ms before was a lone one on the zoomed page; with this one it makes the pair that
  // unzooms.
  clockMs += 100;
  tap(v, at(0.9));
  EXPECT_FALSE(v->zoomed());
  EXPECT_EQ(viewer->state()->page(), 0);

  // A double tap at 0.2 of the width does not zoom; both taps turn pages.
  clockMs += 1000;
  tap(v, at(0.8));
  clockMs += 100;
  tap(v, at(0.8));
  EXPECT_FALSE(v->zoomed());
  // From page 0 each of the two taps turns one page, so reaching 2 shows that neither was
  // swallowed as half of a double tap.
  EXPECT_EQ(viewer->state()->page(), 2);
  // 260 ms apart, or 70 px apart: two single taps.
  clockMs += 1000;
  tap(v, at(0.5));
  clockMs += 260;
  tap(v, at(0.5));
  EXPECT_FALSE(v->zoomed());
  // A full second, so the next tap cannot pair with the last one of the trial before.
  clockMs += 1000;
  tap(v, at(0.5));
  clockMs += 100;
  tap(v, at(0.5) + QPoint(70, 0));
  EXPECT_FALSE(v->zoomed());
  // A third quick tap after a double tap is a single tap.
  clockMs += 1000;
  tap(v, at(0.5));
  clockMs += 50;
  tap(v, at(0.5));
  ASSERT_TRUE(v->zoomed());
  clockMs += 50;
  // Only 50 ms after the second tap, yet it must not pair with it: a finished double tap is used
  // up. If it did pair, the page would unzoom here.
  tap(v, at(0.5));
  EXPECT_TRUE(v->zoomed());
  // A fit change resets the zoom.
  viewer->state()->cycleFit();
  EXPECT_FALSE(v->zoomed());
}

TEST_F(ViewerTest, TheWebtoonStripReportsItsPositionAndRestoresIt) {
  const QString path = archive(QStringLiteral("strip.cbz"), jpegPages(12, 240, 720));
  std::shared_ptr<ImagePageSource> pages;
  const Book b = record(path, &pages);
  // Only the record is needed; the viewer opens a source of its own.
  pages.reset();
  // The mode is looked up by the book's hash, so it has to be stored before the viewer opens to
  // take effect.
  store.saveSettings(QStringLiteral("imgmode"), QJsonObject{{b.hash, QStringLiteral("webtoon")}});
  ReadingProgress p;
  p.bookHash = b.hash;
  p.pageIndex = 4;
  // The share of the page that lies above the top of the view, not a share of the whole strip.
  p.scrollRatio = 0.5;
  p.updatedAt = Instant::fromMillis(1000);
  store.putProgress(p);
  open(path);
  WebtoonView *w = viewer->webtoonView();
  ASSERT_EQ(viewer->state()->mode(), ImageViewMode::webtoon);
  EXPECT_EQ(w->anchorIndex(), 4);
  EXPECT_GT(w->anchorOffset(), 0.0) << "half of page 5 lies above the top";
  EXPECT_TRUE(viewer->state()->restored());
  EXPECT_FALSE(viewer->state()->userMoved());
  EXPECT_FALSE(viewer->state()->saveTimer().isActive()) << "a restore is no move";

  // The wheel moves the strip by 60 px a notch; the position follows.
  const double before = w->anchorOffset();
  wheel(w, QPoint(0, -120));
  // A notch moves the strip through an animation; reading the offset earlier would catch it part
  // of the way.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->animating(); }, kWait));
  EXPECT_NEAR(w->anchorOffset() - before, 60.0, 0.5);
  const QList<StripItemEdge> items = w->visibleItems();
  ASSERT_FALSE(items.isEmpty());
  // The page reported is the first one visible, even when only its lower end still shows.
  EXPECT_EQ(viewer->state()->page(), items.first().index);
  // `leading` is negative while the item begins above the top. An item from -360 to 360 gives 360
  // / 720 = 0.5, half of it scrolled past.
  EXPECT_NEAR(viewer->state()->ratio(),
              -items.first().leading / (items.first().trailing - items.first().leading), 1e-9);
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.progress(b.hash)->scrollRatio == viewer->state()->ratio(); },
                              kWait));

  // Page Down: 90 % of the window in 160 ms.
  const int page = viewer->state()->page();
  key(Qt::Key_PageDown);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->animating(); }, kWait));
  // A page can be taller than the window, so moving by 90 % of the window need not reach the next
  // one.
  EXPECT_GE(viewer->state()->page(), page);

  // Back to the stored place on reopening.
  const int savedPage = viewer->state()->page();
  // Taken after Page Down has come to rest; closing has to leave this very place in the store for
  // the reopening below to find.
  const double savedRatio = viewer->state()->ratio();
  viewer->topBar()->backButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
  EXPECT_EQ(store.progress(b.hash)->pageIndex, savedPage);
  open(path);
  // The stored position is an index and a ratio, so the pixel offset is worked out again from the
  // page's height, with 2 px allowed for rounding.
  EXPECT_EQ(viewer->webtoonView()->anchorIndex(), savedPage);
  EXPECT_NEAR(viewer->webtoonView()->anchorOffset(),
              savedRatio * viewer->webtoonView()->itemHeight(savedPage), 2.0);
}

TEST_F(ViewerTest, PullingPastTheEndOfTheStripOpensTheNextUnit) {
  const QString first = archive(QStringLiteral("series/vol1.cbz"), jpegPages(3, 240, 300));
  archive(QStringLiteral("series/vol2.cbz"), jpegPages(2, 240, 300, 1));
  // Both volumes lie in the folder registered as a series, and that is what makes vol2 the next
  // unit of vol1.
  store.addSeries(QStringLiteral("시리즈"), dir.path() + QStringLiteral("/series"));
  std::shared_ptr<ImagePageSource> pages;
  const Book b = record(first, &pages);
  pages.reset();
  store.saveSettings(QStringLiteral("imgmode"), QJsonObject{{b.hash, QStringLiteral("webtoon")}});
  open(first);
  WebtoonView *w = viewer->webtoonView();
  ASSERT_TRUE(viewer->state()->neighbors().next);
  viewer->state()->goTo(2);
  // The strip must stand at its end with the visible pages ready; before that, notches would
  // scroll pages instead of counting as a pull.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->visiblePagesReady() && viewer->state()->atEnd(); }, kWait));
  // A notch is 60 px: six notches pull 360 px and open nothing, the seventh opens.
  for (int i = 0; i < 6; ++i)
    wheel(w, QPoint(0, -120));
  settle();
  EXPECT_FALSE(closed()) << "360 px of pull open nothing";
  // 6 * 60 = 360, each pixel past the end being counted. The seventh notch makes 420, so the limit
  // lies above 360 and no higher than 420.
  EXPECT_EQ(viewer->state()->endPull(), 360);
  wheel(w, QPoint(0, -120));
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
  // First the viewer has closed, then it has closed with a neighbour; the name below can be read
  // only if both hold.
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->name, QStringLiteral("vol2.cbz"));
}

TEST_F(ViewerTest, ClosingTakesTheNeighbourOnlyWhenOneExists) {
  const QString a = archive(QStringLiteral("set/a1.cbz"), jpegPages(2, 300, 450, 1));
  const QString b = archive(QStringLiteral("set/a2.cbz"), jpegPages(2, 300, 450, 2));
  // Its folder belongs to no series and holds no other file, so this book has a neighbour on
  // neither side.
  const QString alone = archive(QStringLiteral("alone/only.cbz"), jpegPages(2, 300, 450, 3));
  store.addSeries(QStringLiteral("세트"), dir.path() + QStringLiteral("/set"));

  // Without neighbours: no file buttons; the next-file key is not taken.
  open(alone);
  viewer->setChrome(true);
  EXPECT_FALSE(viewer->bottomBar()->prevButton()->isVisible());
  EXPECT_FALSE(viewer->bottomBar()->nextButton()->isVisible());
  viewer->setChrome(false);
  key(Qt::Key_Right);
  settle();
  EXPECT_FALSE(closed());
  // The shoulder button asks for the next file just as the right arrow did, and it must not close
  // the viewer when there is none.
  viewer->input()->onGamepadButton(GamepadButton::rb, true);
  settle();
  EXPECT_FALSE(closed()) << "RB without a neighbour does nothing";
  viewer->popRoute();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
  EXPECT_FALSE(*result);

  // The first of two: the previous button is disabled with its tooltip.
  open(a);
  viewer->setChrome(true);
  ImageBottomBar *bar = viewer->bottomBar();
  EXPECT_TRUE(bar->prevButton()->isVisible());
  // One neighbour is enough to show both buttons; the side without one is disabled, not hidden.
  EXPECT_FALSE(bar->prevButton()->isEnabled());
  EXPECT_EQ(bar->prevButton()->toolTip(), QStringLiteral("이전 파일 없음"));
  EXPECT_EQ(bar->nextButton()->toolTip(), QStringLiteral("다음: a2.cbz"));
  bar->nextButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
  ASSERT_TRUE(*result);
  // The viewer does not open the next file itself. It closes and hands the neighbour's path to
  // whoever pushed it.
  EXPECT_EQ((*result)->path, b);

  // The second: the bound previous-file key (left arrow) closes with the first.
  open(b);
  key(Qt::Key_Left);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->path, a);
}

TEST_F(ViewerTest, BarsShowForThreeSecondsAndTheirCommandsAreStored) {
  const QString path = archive(QStringLiteral("bars.cbz"), jpegPages(30));
  open(path, true);
  ViewerChromeState *chrome = viewer->chrome();
  EXPECT_TRUE(chrome->visible());
  EXPECT_TRUE(viewer->topBar()->isVisible());
  EXPECT_FALSE(viewer->menuButton()->isVisible());
  // Read before the restart below, because QTimer::start(0) also sets the interval to 0.
  EXPECT_EQ(chrome->timer().interval(), 3000);
  chrome->timer().start(0); // the bar timer ends on cue
  ASSERT_TRUE(QTest::qWaitFor([&] { return !chrome->visible(); }, kWait));
  EXPECT_TRUE(viewer->menuButton()->isVisible());
  EXPECT_TRUE(viewer->pageChip()->isVisible());
  EXPECT_EQ(viewer->pageChip()->text(), QStringLiteral("1 / 30"));
  EXPECT_EQ(viewer->menuButton()->text(), QStringLiteral("메뉴"));

  // The menu shows the bars; the pop guard then only hides them; a press on the page too, without turning.
  viewer->menuButton()->click();
  EXPECT_TRUE(chrome->visible());
  // False although the bars disappear: the guard spends this request on hiding them and keeps the
  // page.
  EXPECT_FALSE(nav->maybePop());
  EXPECT_FALSE(chrome->visible());
  viewer->menuButton()->click();
  tap(viewer->pagedView(), at(0.9));
  EXPECT_FALSE(chrome->visible());
  EXPECT_EQ(viewer->state()->page(), 0) << "the tap that hides the bars turns nothing";
  tap(viewer->pagedView(), at(0.9));
  // The same tap as before, now with the bars hidden, turns the page; the first one was used up by
  // hiding them.
  EXPECT_EQ(viewer->state()->page(), 1);
  // Game X toggles them.
  viewer->input()->onGamepadButton(GamepadButton::x, true);
  EXPECT_TRUE(chrome->visible());

  // The slider: the counters follow the thumb, the page moves on release.
  QSlider *slider = viewer->bottomBar()->slider();
  EXPECT_EQ(slider->maximum(), 30);
  // Holding the slider down is what separates preview from turn: a position set while it is down
  // only changes the labels, and the release commits it.
  slider->setSliderDown(true);
  slider->setSliderPosition(20);
  EXPECT_EQ(viewer->topBar()->pageLabel()->text(), QStringLiteral("20 / 30"));
  EXPECT_EQ(viewer->bottomBar()->countLabel()->text(), QStringLiteral("20 / 30쪽"));
  EXPECT_EQ(viewer->state()->page(), 1);
  slider->setSliderDown(false);
  // The slider counts from 1, so position 20 is page index 19, the 20th of 30, which is also why
  // the fraction below is 20 / 30.
  EXPECT_EQ(viewer->state()->page(), 19);
  EXPECT_DOUBLE_EQ(viewer->state()->frac(), 20.0 / 30);

  // Mode: webtoon stored under "imgmode", the same page at the top, fit and direction gone.
  QToolButton *mode = viewer->bottomBar()->modeButton();
  EXPECT_EQ(mode->text(), QStringLiteral("웹툰 모드"));
  mode->click();
  EXPECT_EQ(viewer->state()->mode(), ImageViewMode::webtoon);
  EXPECT_EQ(mode->text(), QStringLiteral("페이지 모드"));
  EXPECT_FALSE(viewer->bottomBar()->fitButton()->isVisible());
  EXPECT_FALSE(viewer->bottomBar()->directionButton()->isVisible());
  EXPECT_EQ(viewer->webtoonView()->anchorIndex(), 19);
  // Switching to the strip puts the top of the page at the top of the view, with nothing scrolled
  // past.
  EXPECT_EQ(viewer->webtoonView()->anchorOffset(), 0.0);
  const Book b = viewer->state()->book();
  EXPECT_EQ(store.readSettings(QStringLiteral("imgmode"))->value(b.hash).toString(), u"webtoon");
  mode->click();
  // Going back to paged mode writes that choice as a value of its own instead of removing the
  // entry.
  EXPECT_EQ(store.readSettings(QStringLiteral("imgmode"))->value(b.hash).toString(), u"paged");
  EXPECT_TRUE(viewer->bottomBar()->fitButton()->isVisible());

  // Direction: stored on the book record, the same page stays.
  QToolButton *direction = viewer->bottomBar()->directionButton();
  EXPECT_EQ(direction->text(), QStringLiteral("좌→우"));
  direction->click();
  EXPECT_EQ(direction->text(), QStringLiteral("우→좌"));
  EXPECT_TRUE(store.book(b.hash)->isRtl());
  EXPECT_EQ(viewer->state()->page(), 19);
  // The state and the view each keep a page number; the new direction must disturb neither.
  EXPECT_EQ(viewer->pagedView()->page(), 19);

  // An archive has no text-mode button and, in one folder, no contents.
  EXPECT_FALSE(viewer->topBar()->textModeButton());
  EXPECT_FALSE(viewer->topBar()->contentsButton()->isVisible());
  // Labels from 340 px of window width.
  window.resize(339, 720);
  // 339 is the widest window without labels and 340 the narrowest with them, so the limit is tried
  // from both sides. Layout follows the resize through events, hence the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->topBar()->gridButton()->wide(); }, kWait));
  EXPECT_TRUE(viewer->topBar()->gridButton()->text().isEmpty());
  // Without its label the button explains itself through the tooltip alone.
  EXPECT_EQ(viewer->topBar()->gridButton()->toolTip(), QStringLiteral("페이지 훑어보기 (썸네일)"));
  window.resize(340, 720);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->topBar()->gridButton()->wide(); }, kWait));
  EXPECT_EQ(viewer->topBar()->gridButton()->text(), QStringLiteral("훑어보기"));
  window.resize(480, 720);
}

TEST_F(ViewerTest, ThePageBookmarkToggleFollowsThePage) {
  const QString path = archive(QStringLiteral("marks.cbz"), jpegPages(10));
  open(path, true);
  viewer->state()->goTo(6);
  QToolButton *toggle = viewer->topBar()->bookmarkButton();
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("이 쪽 책갈피"));
  toggle->click();
  EXPECT_TRUE(viewer->topBar()->bookmarked());
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("책갈피 빼기"));
  ASSERT_EQ(viewer->state()->pageBookmarks().size(), 1);
  EXPECT_EQ(viewer->state()->pageBookmarks()[0].pageIndex, 6);
  // Leaving the page and coming back shows that the button reflects the page shown and not the
  // last click on it.
  viewer->state()->goTo(5);
  EXPECT_FALSE(viewer->topBar()->bookmarked());
  viewer->state()->goTo(6);
  EXPECT_TRUE(viewer->topBar()->bookmarked());
  toggle->click();
  EXPECT_FALSE(viewer->topBar()->bookmarked());
  // The second click takes the bookmark out of the list itself and does not merely switch off the
  // button.
  EXPECT_TRUE(viewer->state()->pageBookmarks().isEmpty());
}

TEST_F(ViewerTest, AFailedStoreWriteIsKeptLoggedAndTheScreenStaysOpen) {
  const QString path = archive(QStringLiteral("fails.cbz"), jpegPages(5));
  open(path, true);
  {
    // Held in a block of its own, so this handle is gone before the viewer starts writing.
    SqliteDb db = raw();
    // Each trigger makes inserts into its table fail: RAISE(ABORT) undoes the statement and
    // returns the given text as the error, which the log check below looks for.
    db.exec(
        "CREATE TRIGGER refuse_marks BEFORE INSERT ON bookmarks BEGIN SELECT RAISE(ABORT, 'no marks'); END;"
        "CREATE TRIGGER refuse_modes BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'no modes'); END;");
  }
  // Created before the first refused write, so that the line about it is caught.
  LogTail log;
  // Refused writes are kept to be tried again and logged (the first of a
  // run), never left uncaught.
  viewer->topBar()->bookmarkButton()->click();
  EXPECT_TRUE(log.text().contains(QStringLiteral("write not stored, kept to try again: ")));
  EXPECT_TRUE(log.text().contains(QStringLiteral("no marks")));
  // The click adds a bookmark, whose insert is refused by the first trigger; the write is held
  // back for another attempt.
  EXPECT_EQ(store.keptWrites(), 1);
  viewer->bottomBar()->modeButton()->click();
  // The mode change goes to the settings table, which the second trigger guards. The count rises
  // to 2, so a later failure does not push out the earlier write.
  EXPECT_EQ(store.keptWrites(), 2);
  settle();
  EXPECT_EQ(nav->top(), viewer);
  EXPECT_FALSE(closed());
  // One more command after the failures, to have the viewer handle input in that state.
  key(Qt::Key_Space);
}

TEST_F(ViewerTest, ABrokenPageShowsAsBrokenWhileTheOthersWork) {
  QList<QByteArray> pages = jpegPages(3);
  // The archive stays valid; only this entry's bytes cannot be decoded as a picture.
  pages[1] = QByteArray("this is not an image at all");
  const QString path = archive(QStringLiteral("broken.cbz"), pages);
  open(path);
  EXPECT_FALSE(viewer->pagedView()->showsBroken());
  viewer->state()->goTo(1);
  // That the page is broken is known only after its decode has failed, so this has to be waited
  // for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->pagedView()->showsBroken(); }, kWait));
  EXPECT_EQ(viewer->pagedView()->page(), 1);
  viewer->state()->goTo(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(2); }, kWait));
  // The mark belongs to the page shown, so it goes away with the next good one.
  EXPECT_FALSE(viewer->pagedView()->showsBroken());
  viewer->state()->toggleMode();
  viewer->state()->goTo(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->webtoonView()->showsBroken(1); }, kWait));
  // Without a decoded picture there are no proportions to derive a height from, so the strip gives
  // the page a fixed one and the pages after it still have a place.
  EXPECT_EQ(viewer->webtoonView()->itemHeight(1), WebtoonView::kBrokenHeight);
  EXPECT_FALSE(viewer->webtoonView()->showsBroken(0));
  viewer->webtoonView()->jumpTo(0, -0.5);
  settle();
  parvel::test::savedShot(&window, artifacts() + QStringLiteral("/viewer_broken_page.png"));
}

TEST_F(ViewerTest, TheGamepadIsTakenBackWhenTheViewerIsOnTopAgain) {
  const QString path = archive(QStringLiteral("pad.cbz"), jpegPages(6));
  open(path);
  // The callback is static, one slot for the whole program, and the test calls it directly as if a
  // button had been pressed.
  GamepadInput::onButton(GamepadButton::a, true);
  EXPECT_EQ(viewer->state()->page(), 1);
  // Another screen takes the callbacks while it covers the viewer.
  int theirs = 0;
  auto *cover = new OtherPage;
  covering(nav->push<int>(cover));
  // Overwrites the viewer's handler, as any screen wanting the pad would. The count is a local
  // variable, so this handler must be replaced before the test ends.
  GamepadInput::onButton = [&theirs](GamepadButton, bool) { ++theirs; };
  GamepadInput::onButton(GamepadButton::a, true);
  EXPECT_EQ(theirs, 1);
  EXPECT_EQ(viewer->state()->page(), 1);
  cover->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() == viewer; }, kWait));
  GamepadInput::onButton(GamepadButton::a, true);
  // Still 1 while the page has moved on: the viewer put its own handler back when it returned to
  // the top, without the cover having to restore anything.
  EXPECT_EQ(theirs, 1);
  EXPECT_EQ(viewer->state()->page(), 2);
  // The stick does nothing in paged mode; B goes back.
  GamepadInput::onStick(-1.0);
  EXPECT_FALSE(viewer->input()->stickScrolling());
  GamepadInput::onButton(GamepadButton::b, true);
  // B turns from page 2 to page 1 here; it does not close the viewer.
  EXPECT_EQ(viewer->state()->page(), 1);
}

TEST_F(ViewerTest, ThePreviousPictureStaysUntilTheNextIsDecoded) {
  // Large pages, so that decoding takes long enough for a gap between the pictures to be noticed.
  const QString path = archive(QStringLiteral("frames.cbz"), jpegPages(12, 1200, 1800));
  open(path);
  PagedImageView *v = viewer->pagedView();
  // A far page (not preloaded) and a new fit: every frame until it is ready shows a picture.
  for (const std::function<void()> &change : {std::function<void()>([&] { viewer->state()->goTo(9); }),
                                              std::function<void()>([&] { viewer->state()->cycleFit(); }),
                                              std::function<void()>([&] { window.resize(520, 760); })}) {
    change();
    // Collects over the whole wait: a single check that finds no picture is enough to fail the
    // case.
    bool blank = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // Looked at before readiness is tested, so the check that ends the wait is sampled as
          // well.
          blank = blank || v->shownImage().isNull();
          return v->pageReady();
        },
        10000));
    EXPECT_FALSE(blank);
  }
  // Decoded at the size shown, not the page's own.
  EXPECT_LE(v->shownImage().width(), v->decodeBox().width());
  // The pages are 1800 px high; a picture of that height would mean that it had been decoded at
  // full size.
  EXPECT_LT(v->shownImage().height(), 1800);
  // Turning to a preloaded neighbour shows it at once.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return viewer->images()->isReady(10, v->decodeBox(), decodeFitOf(v->fit())); }, 10000));
  viewer->state()->goTo(10);
  // No event is processed between the turn and this line, so the picture can only have come from
  // those already decoded. Such a picture is reusable only for the same page, box and fit, which
  // is why the wait above names all three.
  EXPECT_TRUE(v->pageReady());
  EXPECT_EQ(v->shownPage(), 10);
}

// The picture on screen is one decoded for the page's box at the window's
// pixel ratio, however it was given: a PDF rendered for the window or a CBZ
// of larger scans, after opening, after a turn and after the mouse moves over
// it (the strip view behind it must not swap it for one of its own size).
TEST_F(ViewerTest, ThePageShownIsDecodedForItsBoxAndStaysSharp) {
  window.resize(1100, 800);
  const QString pdf = dir.path() + QStringLiteral("/letter.pdf");
  fixture::PdfBuilder builder;
  for (int i = 0; i < 4; ++i)
    builder.linesPage({QStringLiteral("Page %1 of a letter-sized text PDF").arg(i + 1)});
  ASSERT_TRUE(builder.writeTo(pdf));
  const QString cbz = archive(QStringLiteral("scans.cbz"), jpegPages(4, 1700, 2200));
  const QString out = artifacts();
  // The two kinds of source are opened in different ways, so each case brings its own function and
  // everything after it is shared.
  struct Case {
    const char *name;
    std::function<ImageViewerScreen *()> open;
  } cases[] = {
      {"pdf",
       [&] {
         const qreal dpr = window.devicePixelRatioF();
         // The render width is given in device pixels: 1100 at a pixel ratio of 1, but 2200 at a
         // ratio of 2. Passing the window's logical width would give a blurred page on a dense
         // screen.
         std::shared_ptr<ImagePageSource> pages =
             test::wait(PdfPageSource::open(pdf, int(std::lround(window.width() * dpr))));
         Book b;
         b.hash = std::static_pointer_cast<PdfPageSource>(pages)->hash();
         b.title = QStringLiteral("letter");
         b.localPath = pdf;
         b.encoding = QStringLiteral("pdf");
         b.type = BookKind::pdf;
         b.updatedAt = Instant::now();
         store.putBook(b);
         auto *screen = new ImageViewerScreen(*providers, b, pages, false, hooks);
         // Cleared before the push, so the outcome of the viewer closed in the pass before is not
         // taken for this one's.
         result.reset();
         started(nav->push<FolderNeighbor>(screen));
         viewer = screen;
         return screen;
       }},
      {"cbz", [&] { return open(cbz); }},
  };
  for (const bool dark : {false, true}) {
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      c.open();
      PagedImageView *v = viewer->pagedView();
      PageImages *images = viewer->images();
      // What the screen shows once nothing is decoding any more.
      auto sharp = [&] {
        // The rectangle is in logical pixels and the image in device pixels, so the ratio has to
        // be applied before the two are compared.
        const QSizeF want = v->displayRect().size() * v->devicePixelRatioF();
        const QSize got = v->shownImage().size();
        // The right size alone is not enough: the picture must also belong to the current page,
        // since the previous one stays on screen until the next is decoded. The 1.5 px allow for
        // rounding to whole pixels.
        return v->shownPage() == v->page() && std::abs(got.width() - want.width()) <= 1.5 &&
               std::abs(got.height() - want.height()) <= 1.5;
      };
      // A ready page with a decode still running could yet be swapped for another picture, so both
      // must hold before sharpness is judged.
      auto settled = [&] { return v->pageReady() && images->decoding() == 0; };
      ASSERT_TRUE(QTest::qWaitFor(settled, kWait));
      EXPECT_TRUE(sharp()) << v->shownImage().width() << "x" << v->shownImage().height() << " for "
                           << v->displayRect().width() << "x" << v->displayRect().height();
      viewer->state()->goTo(1);
      // The page number is part of the condition, so the readiness of the page before the turn
      // cannot end the wait.
      ASSERT_TRUE(QTest::qWaitFor([&] { return v->page() == 1 && settled(); }, kWait));
      EXPECT_TRUE(sharp()) << v->shownImage().width() << "x" << v->shownImage().height();
      for (int i = 0; i < 8; ++i)
        QTest::mouseMove(&window, QPoint(300 + 40 * i, 200 + 30 * i));
      ASSERT_TRUE(QTest::qWaitFor(settled, kWait));
      EXPECT_TRUE(sharp()) << v->shownImage().width() << "x" << v->shownImage().height();
      parvel::test::savedShot(&window,
                              out + QStringLiteral("/viewer_sharp_%1_%2.png")
                                        .arg(QString::fromLatin1(c.name),
                                             dark ? QStringLiteral("dark") : QStringLiteral("light")));
      viewer->popRoute();
      ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
    }
  }
}

TEST_F(ViewerTest, TheSheetsOpenFromTheTopBarAndMoveTheViewerToThePickedPage) {
  // Two folders in the archive, so the folder contents are offered.
  QStringList names;
  // Gives 1권/001.jpg to 1권/005.jpg and then 2권/006.jpg to 2권/012.jpg. The numbers are padded to
  // three digits, so sorting by name keeps the pages in order.
  for (int i = 0; i < 12; ++i)
    names << QStringLiteral("%1/%2.jpg").arg(i < 5 ? u"1권" : u"2권").arg(i + 1, 3, 10, QChar(u'0'));
  const QString path = archive(QStringLiteral("sheets.cbz"), jpegPages(12), names);
  open(path, true);
  const QString hash = viewer->state()->book().hash;
  auto storedPages = [&] {
    QList<qint64> pages;
    // A bookmark without a page index would appear as -1 and fail the comparison. Sorting makes
    // the result independent of the store's order.
    for (const Bookmark &b : store.bookmarks(hash))
      pages << b.pageIndex.value_or(-1);
    std::sort(pages.begin(), pages.end());
    return pages;
  };
  // The pointer argument is always null and serves only to name the type T. The sheet may appear
  // after a few events, so the lookup is repeated until it finds one.
  auto sheetOf = [&]<class T>(T *) {
    T *sheet = nullptr;
    // EXPECT and not ASSERT, because this lambda returns a value; callers test the pointer for
    // null themselves.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (sheet = window.findChild<T *>()) != nullptr; }, 10000));
    return sheet;
  };

  // Two bookmarks through the bar's toggle, both in the store.
  viewer->state()->goTo(3);
  viewer->topBar()->bookmarkButton()->click();
  viewer->state()->goTo(8);
  viewer->topBar()->bookmarkButton()->click();
  EXPECT_EQ(storedPages(), (QList<qint64>{3, 8}));
  viewer->state()->goTo(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(0); }, 10000));

  // The list: a tap on the row of page 9 closes the sheet and shows that page.
  viewer->topBar()->bookmarksButton()->click();
  PageBookmarkSheet *marks = sheetOf(static_cast<PageBookmarkSheet *>(nullptr));
  ASSERT_NE(marks, nullptr);
  ASSERT_EQ(marks->rows().size(), 2);
  EXPECT_EQ(marks->countLabel()->text(), QStringLiteral("2개"));
  settle();
  // The rows are in page order, so the second one is index 8, labelled page 9.
  QTest::mouseClick(marks->rows()[1]->content(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(8); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<PageBookmarkSheet *>(); }, 10000));
  EXPECT_TRUE(viewer->topBar()->bookmarked());

  // A swipe toward the start edge deletes page 4's bookmark from the store; the
  // close button then leaves the page where it is.
  viewer->topBar()->bookmarksButton()->click();
  marks = sheetOf(static_cast<PageBookmarkSheet *>(nullptr));
  ASSERT_NE(marks, nullptr);
  settle();
  SwipeRow *first = marks->rows()[0];
  QWidget *c = first->content();
  // Kept in global coordinates and mapped back for each event: the content moves with the drag, so
  // fixed local points would drift along with it.
  const QPoint from = first->mapToGlobal(QPoint(first->width() * 3 / 4, first->height() / 2));
  QTest::mousePress(c, Qt::LeftButton, {}, c->mapFromGlobal(from));
  // The drag covers three quarters of the row in eight moves. In a row 400 px wide it starts at
  // 300 and the offsets are 37, 75 and so on up to 300, which ends at the left edge.
  for (int step = 1; step <= 8; ++step)
    QTest::mouseMove(c, c->mapFromGlobal(from - QPoint(first->width() * 3 / 4 * step / 8, 0)));
  QTest::mouseRelease(c, Qt::LeftButton, {}, c->mapFromGlobal(from - QPoint(first->width() * 3 / 4, 0)));
  // Waits on the store and not on the list, so the deletion is known to have been written.
  ASSERT_TRUE(QTest::qWaitFor([&] { return storedPages() == QList<qint64>{8}; }, 10000));
  EXPECT_EQ(marks->countLabel()->text(), QStringLiteral("1개"));
  marks->closeButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<PageBookmarkSheet *>(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return pageShown(8); }, 10000)); // the page stays where it was
  EXPECT_EQ(viewer->state()->pageBookmarks().size(), 1);

  // The folder contents: the row of the second folder holds page 9; the first
  // folder's row goes to page 1.
  ASSERT_TRUE(viewer->topBar()->contentsButton()->isVisible());
  viewer->topBar()->contentsButton()->click();
  FolderContentsSheet *contents = sheetOf(static_cast<FolderContentsSheet *>(nullptr));
  ASSERT_NE(contents, nullptr);
  ASSERT_EQ(contents->rows().size(), 2);
  // The viewer is on index 8, in the second folder. The entry marked is the folder's first page,
  // index 5, not the page being read.
  EXPECT_EQ(contents->selectedPage(), 5);
  settle();
  QTest::mouseClick(contents->rows()[0], Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(0); }, 10000));

  // The grid: opens on the current page; a tapped cell becomes the page shown.
  viewer->topBar()->gridButton()->click();
  ThumbnailGridSheet *grid = sheetOf(static_cast<ThumbnailGridSheet *>(nullptr));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->counter()->text(), QStringLiteral("1 / 12쪽"));
  // The cell must show its picture before it is clicked, which also proves that thumbnails are
  // loaded for cells away from the current page.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return grid->cellState(7) == ThumbnailGridSheet::CellState::shown; }, 20000));
  // visualRect is in the coordinates of the viewport, so the click has to go to the viewport and
  // not to the list view around it.
  const QRect cell = grid->grid()->visualRect(grid->grid()->model()->index(7, 0));
  QTest::mouseClick(grid->grid()->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(7); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<ThumbnailGridSheet *>(); }, 10000));

  // Keys reach the viewer again once the sheets have gone.
  key(Qt::Key_Space);
  // One step on from index 7, the page picked in the grid.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(8); }, 10000));
  // The page position follows into the store (the 500 ms save).
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Fetched afresh at each check, and it may be missing, so it is tested before it is read.
        const std::optional<ReadingProgress> p = store.progress(hash);
        return p && p->pageIndex == 8;
      },
      10000));
}

TEST_F(ViewerTest, SheetScreenshotsOverTheViewer) {
  QStringList names;
  for (int i = 0; i < 9; ++i)
    names << QStringLiteral("%1/%2.jpg").arg(i < 4 ? u"1권" : u"2권").arg(i + 1, 3, 10, QChar(u'0'));
  const QString path = archive(QStringLiteral("sheet_shots.cbz"), jpegPages(9, 300, 450), names);
  const QString out = artifacts();
  // Four passes over one archive: each language in light and in dark.
  for (const AppLang lang : {AppLang::ko, AppLang::en}) {
    setAppLang(lang);
    for (const bool dark : {false, true}) {
      applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
      const QString suffix =
          QStringLiteral("_%1_%2.png").arg(lang == AppLang::ko ? u"ko" : u"en", dark ? u"dark" : u"light");
      open(path, true);
      viewer->state()->goTo(2);
      // The bookmarks stay in the store from one pass to the next, and the button is a toggle.
      // From the second pass on, an unconditional click would remove the mark instead of setting
      // it.
      if (!viewer->topBar()->bookmarked())
        viewer->topBar()->bookmarkButton()->click();
      viewer->state()->goTo(5);
      if (!viewer->topBar()->bookmarked())
        viewer->topBar()->bookmarkButton()->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(5); }, 10000));

      viewer->topBar()->bookmarksButton()->click();
      PageBookmarkSheet *marks = nullptr;
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return (marks = window.findChild<PageBookmarkSheet *>()) != nullptr; }));
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            const QList<PageThumb *> thumbs = marks->findChildren<PageThumb *>();
            // Two bookmarks, so two thumbnails. The count is checked too, because all_of is true
            // for an empty list and would end the wait before the rows exist.
            return thumbs.size() == 2 &&
                   std::all_of(thumbs.begin(), thumbs.end(), [](PageThumb *t) { return t->loaded(); });
          },
          20000));
      settle();
      parvel::test::savedShot(&window, out + QStringLiteral("/viewer_from_bookmarks") + suffix);
      marks->closeButton()->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<PageBookmarkSheet *>(); }));

      viewer->topBar()->contentsButton()->click();
      FolderContentsSheet *contents = nullptr;
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return (contents = window.findChild<FolderContentsSheet *>()) != nullptr; }));
      settle();
      parvel::test::savedShot(&window, out + QStringLiteral("/viewer_from_contents") + suffix);
      // Picks the second folder only to close this sheet through a row; the page it leads to does
      // not matter for the next picture.
      QTest::mouseClick(contents->rows()[1], Qt::LeftButton);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<FolderContentsSheet *>(); }));

      viewer->topBar()->gridButton()->click();
      ThumbnailGridSheet *grid = nullptr;
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return (grid = window.findChild<ThumbnailGridSheet *>()) != nullptr; }));
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            // All nine cells have to show their thumbnails, so the picture does not depend on how
            // quickly they were decoded.
            for (int p = 0; p < 9; ++p)
              if (grid->cellState(p) != ThumbnailGridSheet::CellState::shown)
                return false;
            return true;
          },
          20000));
      settle();
      parvel::test::savedShot(&window, out + QStringLiteral("/viewer_from_grid") + suffix);
      grid->closeButton()->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<ThumbnailGridSheet *>(); }));

      viewer->popRoute();
      ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
    }
  }
  // The language applies to the whole process, and other tests here compare Korean labels.
  setAppLang(AppLang::ko);
}

TEST_F(ViewerTest, Screenshots) {
  const QString path = archive(QStringLiteral("shots.cbz"), jpegPages(6, 600, 900));
  const QString out = artifacts();
  for (const bool dark : {false, true}) {
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    const QString suffix = dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
    for (const bool rtl : {false, true}) {
      std::shared_ptr<ImagePageSource> pages;
      const Book b = record(path, &pages);
      // Stored before opening, because the viewer takes its direction from the book record.
      store.setReadingDir(b.hash, rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"));
      open(path, true);
      viewer->state()->goTo(2);
      ASSERT_TRUE(QTest::qWaitFor([&] { return pageShown(2); }, kWait));
      settle();
      parvel::test::savedShot(
          &window,
          out + (rtl ? QStringLiteral("/viewer_paged_rtl") : QStringLiteral("/viewer_paged_ltr")) + suffix);
      // The page without bars and the strip are taken only in the left-to-right pass, once for
      // each theme.
      if (!rtl) {
        viewer->setChrome(false);
        settle();
        parvel::test::savedShot(&window, out + QStringLiteral("/viewer_paged_plain") + suffix);
        viewer->setChrome(true);
        viewer->bottomBar()->modeButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->webtoonView()->visiblePagesReady(); }, kWait));
        viewer->webtoonView()->moveBy(300, 1);
        // Scrolling can bring in pages that are not decoded yet, so readiness is awaited a second
        // time.
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->webtoonView()->visiblePagesReady(); }, kWait));
        settle();
        parvel::test::savedShot(&window, out + QStringLiteral("/viewer_webtoon") + suffix);
        // The mode is stored with the book, and the next pass opens the same book expecting single
        // pages, so it is switched back.
        viewer->bottomBar()->modeButton()->click();
      }
      viewer->popRoute();
      ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));
    }
  }
}

TEST_F(ViewerTest, ACoveredViewerCountsNoReadingTimeUntilItIsInFrontAgain) {
  Instant now = Instant::fromMillis(1'700'000'000'000);
  // A copy of the starting time, since `now` itself moves on; every expected time below is counted
  // from here.
  const Instant opened = now;
  // Set before the viewer is opened, so that it reads its very first time from the test's clock.
  hooks.clock = [&now] { return now; };
  const auto advance = [&now](qint64 seconds) { now = now.addMillis(seconds * 1000); };
  const QString path = archive(QStringLiteral("covered.cbz"), jpegPages(8));
  open(path);
  const QString hash = viewer->state()->book().hash;
  // The timeline in seconds: opened at 0, page turned at 40, covered at 45, uncovered at 165,
  // turned again at 200 and closed at 205.
  advance(40);
  viewer->state()->goTo(1);

  // Another screen over the viewer for two minutes (the PDF's text, say).
  advance(5);
  auto *cover = new OtherPage;
  covering(nav->push<int>(cover));
  // The viewer is still on the stack here but no longer in front, and that must be enough to stop
  // its reading time.
  ASSERT_EQ(nav->top(), cover);
  advance(120);
  cover->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() == viewer; }, kWait));
  advance(35);
  viewer->state()->goTo(2);
  advance(5);
  viewer->popRoute();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, kWait));

  // Two sessions side by side, none spanning the covered time.
  struct Row {
    Instant start, end;
    qint64 seconds;
  };
  QList<Row> rows;
  SqliteDb db = raw();
  // Read from the table itself, in order of starting time, so rows[0] is the session from before
  // the cover.
  SqlStatement st =
      db.prepare("SELECT started_at, ended_at, seconds FROM reading_sessions WHERE book_hash = ? "
                 "ORDER BY started_at");
  st.bind(1, hash);
  while (st.next())
    rows.append({*Instant::parseIso(st.text(0)), *Instant::parseIso(st.text(1)), st.integer(2)});
  // A single row would mean that the session had run on through the covered time, with 205 seconds
  // from start to end instead of 45 and 40.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].start, opened);
  // The 40 s before the page turn and the 5 s after it: the session ends when the viewer is
  // covered, not at the last turn.
  EXPECT_EQ(rows[0].end, opened.addMillis(45'000));
  EXPECT_EQ(rows[0].seconds, 45);
  // 45 + 120 = 165: the second session starts when the viewer is back in front, not at the next
  // page turn 35 s later.
  EXPECT_EQ(rows[1].start, opened.addMillis(165'000));
  EXPECT_EQ(rows[1].end, opened.addMillis(205'000));
  // 35 + 5, up to the close at 205. Together with the first session that makes 85 s of reading,
  // with the 120 s under the cover left out.
  EXPECT_EQ(rows[1].seconds, 40);
}
