/*
 * Opens a StatsScreen over a store in a temporary directory and checks its cards, bar chart, book
 * list and rendered pictures. Tests write books and sessions first, because the screen reads the
 * store when it builds; open() then pushes it on the navigator and lets the layout settle.
 * Clicking a range button refills the same chart object, so a chart pointer taken once serves for
 * the whole test. Language and colour scheme are application-wide, so SetUp fixes both and
 * TearDown puts the language back.
 */
#include "presentation/stats/stats_screen.h"

#include "application/providers/local_store_provider.h"
#include "core/i18n/tr.h"
#include "data/local/store/local_store.h"
#include "presentation/stats/stats_bar_chart.h"
#include "presentation/ui/color_scheme.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// An empty bottom page, so that the navigator's depth is 1 without a stats screen and 2 with one.
class RootPage : public Page {};

class StatsScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    savedLang = appLang();
    setAppLang(AppLang::ko);
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    store.init(dir.path() + QStringLiteral("/support"));
    // The container gets the address of the fixture's store, so what session() and book() write is
    // what the screen reads.
    providers = std::make_unique<ProviderContainer>(
        std::vector<ProviderOverride>{localStoreProvider.overrideWithValue(&store)});
    window.resize(480, 820);
    window.setCentralWidget(nav = new Navigator);
    window.show();
    nav->setRoot(new RootPage);
  }
  void TearDown() override {
    nav->clear();
    test::drainQueue(); // the pushes and sheets answered by the tear-down resume while the fixture lives
    setAppLang(savedLang);
  }

  // Noon of the local day `daysAgo` before today, so that the session's day
  // does not depend on the hour the test runs at.
  static QDateTime noon(int daysAgo) {
    return QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(12, 0), Qt::LocalTime);
  }
  void session(const QString &hash, int daysAgo, qint64 seconds, qint64 chars) {
    // The end is derived from the length, in milliseconds: 3660 s gives a session ending 3,660,000
    // ms after noon.
    const Instant s = Instant::fromDateTime(noon(daysAgo));
    store.addReadingSession(hash, s, s.addMillis(seconds * 1000), seconds, chars);
  }
  void book(const QString &hash, const QString &title) {
    Book b;
    b.hash = hash;
    b.title = title;
    b.updatedAt = Instant::now();
    store.putBook(b);
  }
  // Three books over two weeks: yesterday's long session, today's short one,
  // and a removed book read 20 days ago.
  void seed() {
    // Only kA and kB get a book entry. kGone has a session and no book, which is how a removed
    // book looks to the screen.
    book(kA, QStringLiteral("안개 낀 강"));
    book(kB, QStringLiteral("바다로 가는 길"));
    session(kA, 0, 45, 300);
    session(kB, 1, 3660, 12345);
    session(kGone, 20, 600, 0);
  }
  StatsScreen *open() {
    auto *screen = new StatsScreen(*providers);
    // The push is answered only when the page leaves, so awaiting it here would never return. The
    // task of waitFor() is dropped on purpose: the coroutine runs on without it.
    waitFor(nav->push<int>(screen));
    EXPECT_TRUE(test::drainQueue()); // its layout is applied
    return screen;
  }
  // Takes the task by value, so that the pending push lives in this coroutine's frame until it is
  // answered.
  static QCoro::Task<> waitFor(QCoro::Task<std::optional<int>> push) { co_await push; }

  static QStringList labels(const StatsBarChart *chart) {
    QStringList out;
    for (const StatsBar &b : chart->bars())
      out << b.label;
    return out;
  }
  static qint64 sum(const StatsBarChart *chart) {
    qint64 s = 0;
    for (const StatsBar &b : chart->bars())
      s += b.seconds;
    return s;
  }

  const QString kA = QString(64, u'a');
  const QString kB = QString(64, u'b');
  const QString kGone = QString(64, u'c');
  QTemporaryDir dir;
  LocalStore store;
  AppLang savedLang = AppLang::ko;
  QMainWindow window;
  Navigator *nav = nullptr;
  // Declared last, so it goes before the window does. The screens were built with a reference to
  // it, which is why TearDown clears the navigator first.
  std::unique_ptr<ProviderContainer> providers;
};

} // namespace

TEST_F(StatsScreenTest, WithoutSessionsTheCardsReadZeroAndTheHistoryIsEmpty) {
  StatsScreen *screen = open();
  EXPECT_EQ(screen->todayCard()->caption(), QStringLiteral("오늘"));
  EXPECT_EQ(screen->weekCard()->caption(), QStringLiteral("최근 7일"));
  // The caption has its own source text: "전체" is also the filter of the
  // highlights tab, and the two translate differently.
  EXPECT_EQ(screen->totalCard()->caption(), QStringLiteral("누적"));
  for (StatsCard *card : {screen->todayCard(), screen->weekCard(), screen->totalCard()})
    EXPECT_EQ(card->value(), QStringLiteral("0분"));
  EXPECT_TRUE(screen->todayCard()->extra().isEmpty());
  EXPECT_EQ(screen->totalCard()->extra(), QStringLiteral("0자"));

  EXPECT_EQ(screen->range(), StatsRange::day);
  EXPECT_TRUE(screen->rangeButton(StatsRange::day)->isChecked());
  const StatsBarChart *chart = screen->chart();
  ASSERT_EQ(chart->bars().size(), 14);
  for (int i = 0; i < 14; ++i) {
    // With no reading at all the bars are 2 high; as soon as one day has time, the empty days are
    // 4 high, as the tests below show.
    EXPECT_DOUBLE_EQ(chart->barRect(i).height(), 2.0) << i;
    EXPECT_FALSE(chart->minutesOf(i)) << i;
  }
  // Bars run from the oldest day to today, so the last one carries today's day of the month.
  EXPECT_EQ(chart->bars().last().label, QString::number(QDate::currentDate().day()));

  EXPECT_TRUE(screen->bookRows().empty());
  EXPECT_TRUE(screen->emptyText()->isVisible());
  EXPECT_FALSE(screen->booksHeading()->isVisible());
  EXPECT_EQ(screen->emptyText()->text(),
            QStringLiteral("아직 기록이 없습니다.\n책을 읽으면 자동으로 쌓입니다."));

  screen->rangeButton(StatsRange::week)->click();
  // Weeks and months get no bars for empty periods, unlike the day range with its fixed 14.
  EXPECT_TRUE(chart->bars().isEmpty());
  screen->rangeButton(StatsRange::month)->click();
  EXPECT_TRUE(chart->bars().isEmpty());
}

TEST_F(StatsScreenTest, InEnglishTheTotalCountsCharsUntranslated) {
  setAppLang(AppLang::en);
  // Start and end are the same instant, so the 2 minutes can only come from the 120 seconds passed
  // in. Three days back counts for the week but not for today.
  store.addReadingSession(kA, Instant::fromDateTime(noon(3)), Instant::fromDateTime(noon(3)), 120, 1500);
  StatsScreen *screen = open();
  EXPECT_EQ(screen->todayCard()->caption(), QStringLiteral("Today"));
  EXPECT_EQ(screen->todayCard()->value(), QStringLiteral("0 min"));
  EXPECT_EQ(screen->weekCard()->value(), QStringLiteral("2 min"));
  EXPECT_EQ(screen->totalCard()->extra(), QStringLiteral("1.5k chars"));
  ASSERT_EQ(screen->bookRows().size(), 1u);
  EXPECT_EQ(screen->bookRows()[0]->trailing(), QStringLiteral("2 min · 1.5k chars"));
}

TEST_F(StatsScreenTest, SummaryBooksAndSwitchingRanges) {
  seed();
  StatsScreen *screen = open();
  EXPECT_EQ(screen->todayCard()->value(), QStringLiteral("1분 미만"));
  // 45 + 3660 s is 1 h 1 min 45 s; the odd seconds are dropped, not rounded up.
  EXPECT_EQ(screen->weekCard()->value(), QStringLiteral("1시간 1분"));   // 3705 s
  EXPECT_EQ(screen->totalCard()->value(), QStringLiteral("1시간 11분")); // 4305 s
  // 300 + 12345 + 0 characters is 1.2645 ten-thousands, rounded to 1.3; the 12345 of one book
  // below round to 1.2.
  EXPECT_EQ(screen->totalCard()->extra(), QStringLiteral("1.3만자"));    // 12645

  const StatsBarChart *chart = screen->chart();
  ASSERT_EQ(chart->bars().size(), 14);
  // A day's index is 13 minus the days ago: today is 13, yesterday 12.
  EXPECT_EQ(chart->bars()[13].seconds, 45);
  EXPECT_EQ(chart->bars()[12].seconds, 3660);
  EXPECT_EQ(sum(chart), 3705); // 20 days back is off the chart
  // The longest day gets the full 126, and the scale follows it.
  EXPECT_DOUBLE_EQ(chart->barRect(12).height(), 126.0);
  EXPECT_EQ(chart->minutesOf(12), 61);
  // 45 s still count as one minute here, while a day without reading has no value at all.
  EXPECT_EQ(chart->minutesOf(13), 1);
  EXPECT_FALSE(chart->minutesOf(0));
  EXPECT_DOUBLE_EQ(chart->barRect(0).height(), 4.0);
  // Bars share one width and one bottom.
  EXPECT_DOUBLE_EQ(chart->barRect(0).width(), chart->barRect(13).width());
  EXPECT_DOUBLE_EQ(chart->barRect(0).bottom(), chart->barRect(12).bottom());
  EXPECT_LT(chart->barRect(0).right(), chart->barRect(1).left());

  // Rows are ordered by total time, longest first: 3660 s, 600 s, 45 s.
  ASSERT_EQ(screen->bookRows().size(), 3u);
  EXPECT_TRUE(screen->booksHeading()->isVisible());
  EXPECT_EQ(screen->booksHeading()->text(), QStringLiteral("책별 누적"));
  EXPECT_FALSE(screen->emptyText()->isVisible());
  EXPECT_EQ(screen->bookRows()[0]->title(), QStringLiteral("바다로 가는 길"));
  EXPECT_EQ(screen->bookRows()[0]->trailing(), QStringLiteral("1시간 1분 · 1.2만자"));
  EXPECT_TRUE(screen->bookRows()[1]->title().startsWith(QStringLiteral("(삭제된 책 cccccccc")));
  EXPECT_EQ(screen->bookRows()[1]->trailing(), QStringLiteral("10분")); // no characters, no dot
  EXPECT_EQ(screen->bookRows()[2]->title(), QStringLiteral("안개 낀 강"));
  EXPECT_EQ(screen->bookRows()[2]->trailing(), QStringLiteral("1분 미만 · 300자"));

  screen->rangeButton(StatsRange::week)->click();
  EXPECT_EQ(screen->range(), StatsRange::week);
  EXPECT_TRUE(screen->rangeButton(StatsRange::week)->isChecked());
  EXPECT_FALSE(screen->rangeButton(StatsRange::day)->isChecked());
  // Two bars when today and yesterday share a week, three when the week turns between them. The
  // empty weeks before them get no bar.
  EXPECT_GE(chart->bars().size(), 2); // 20 days back is another week
  EXPECT_LE(chart->bars().size(), 3);
  for (const QString &l : labels(chart))
    EXPECT_TRUE(l.size() == 3 && l.startsWith(u'W')) << l.toStdString();
  // All 4305 s are here: the session of 20 days ago, off the day chart, falls inside this range.
  EXPECT_EQ(sum(chart), 4305);
  EXPECT_EQ(chart->bars().first().seconds, 600);

  screen->rangeButton(StatsRange::month)->click();
  EXPECT_EQ(screen->range(), StatsRange::month);
  // One bar when all three sessions lie in the current month, otherwise two: the 20 days reach
  // back no further than the month before.
  EXPECT_GE(chart->bars().size(), 1);
  EXPECT_LE(chart->bars().size(), 2);
  for (const QString &l : labels(chart))
    EXPECT_TRUE(l.endsWith(u'월')) << l.toStdString();
  EXPECT_EQ(chart->bars().last().label,
            trf(QStringLiteral("{n}월"), {{QStringLiteral("n"), QDate::currentDate().month()}}));
  EXPECT_EQ(sum(chart), 4305);

  // Every build reads the store again.
  session(kA, 0, 600, 0);
  screen->rangeButton(StatsRange::day)->click();
  EXPECT_EQ(chart->bars().size(), 14);
  // 45 + 600 s. The card shows 10 minutes of these 645 s, and the book's total now passes the
  // removed book's 600 s, so it moves up to the second row.
  EXPECT_EQ(chart->bars()[13].seconds, 645);
  EXPECT_EQ(screen->todayCard()->value(), QStringLiteral("10분"));
  EXPECT_EQ(screen->bookRows()[1]->title(), QStringLiteral("안개 낀 강"));
}

TEST_F(StatsScreenTest, AShortReadTodayIsTheTallestBarAndItsTooltipReadsUnderAMinute) {
  session(kA, 0, 45, 0);
  StatsScreen *screen = open();
  StatsBarChart *chart = screen->chart();
  // The same 45 s that were a small share next to an hour now set the scale, being the only
  // reading there is.
  EXPECT_DOUBLE_EQ(chart->barRect(13).height(), 126.0);
  EXPECT_EQ(chart->minutesOf(13), 1);
  for (int i = 0; i < 13; ++i)
    EXPECT_DOUBLE_EQ(chart->barRect(i).height(), 4.0) << i;

  const QPoint at = chart->barRect(13).center().toPoint();
  EXPECT_EQ(chart->barAt(at), 13);
  // The event is sent directly, so the test does not depend on the pointer resting over the chart.
  // It needs the position both in the chart and on the screen.
  QHelpEvent hover(QEvent::ToolTip, at, chart->mapToGlobal(at));
  QApplication::sendEvent(chart, &hover);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("1분 미만"));
  QToolTip::hideText();
  // The old tip has to be gone first, or the next wait could look at a tip that is still closing.
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));

  // Holding a bar shows the same.
  const QPoint other = chart->barRect(2).center().toPoint();
  QTest::mousePress(chart, Qt::LeftButton, {}, other);
  // The button stays down during the wait, since it is the holding that brings up the tip.
  EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::text() == QStringLiteral("0분"); }, 2000))
      << QToolTip::text().toStdString();
  QTest::mouseRelease(chart, Qt::LeftButton, {}, other);
  QToolTip::hideText();
}

TEST_F(StatsScreenTest, ALongTitleIsCutWithAnEllipsisAndBackLeaves) {
  book(kA, QStringLiteral("아주 긴 제목 ").repeated(20));
  session(kA, 2, 7200, 0);
  window.resize(360, 700);
  StatsScreen *screen = open();
  ASSERT_EQ(screen->bookRows().size(), 1u);
  StatsBookRow *row = screen->bookRows()[0];
  // A full two hours shows no minutes, and a session without characters adds nothing after the
  // time.
  EXPECT_EQ(row->trailing(), QStringLiteral("2시간"));
  EXPECT_TRUE(row->shownTitle().endsWith(QChar(0x2026))) << row->shownTitle().toStdString();
  EXPECT_LE(row->height(), row->fontMetrics().height() + 24); // one line

  EXPECT_EQ(nav->depth(), 2);
  screen->findChild<QToolButton *>(QStringLiteral("backButton"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 2000));
}

TEST_F(StatsScreenTest, ScreenshotsLightAndDark) {
  seed();
  // Adds days 2, 5, 8 and 11 with 600 to 3300 s. All stay below yesterday's 3660 s, so bar 12
  // remains the tallest and its centre is sure to lie in the coloured part.
  for (int d = 2; d < 14; d += 3)
    session(kA, d, 300 * d, 1000 * d);
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const bool dark : {false, true}) {
    const ColorScheme scheme = ColorScheme::fromSeed(kSeedColor, dark);
    applyColorScheme(scheme);
    StatsScreen *screen = open();
    const QImage shot = window.grab().toImage();
    const QRect bar = screen->chart()->barRect(12).toAlignedRect();
    const QPoint inBar = screen->chart()->mapTo(&window, bar.center());
    // The grabbed picture is in device pixels and the widget position in logical ones, hence the
    // ratio.
    EXPECT_EQ(shot.pixelColor(inBar * shot.devicePixelRatio()).rgb(), scheme.primary.rgb());
    EXPECT_TRUE(
        shot.save(out + (dark ? QStringLiteral("/stats_dark.png") : QStringLiteral("/stats_light.png"))));
    // The page leaves before the next round, so that each scheme gets a newly built screen and the
    // depth starts at 1 again.
    screen->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 2000));
  }
}

TEST_F(StatsScreenTest, MonthBarsCarryTheLocalesMonthNames) {
  seed();
  setAppLang(AppLang::en); // put back by the fixture
  StatsScreen *screen = open();
  screen->rangeButton(StatsRange::month)->click();
  // Has to stop the test when it fails, because last() on an empty list is not allowed.
  ASSERT_FALSE(screen->chart()->bars().isEmpty());
  EXPECT_EQ(
      screen->chart()->bars().last().label,
      QLocale(QLocale::English).standaloneMonthName(QDate::currentDate().month(), QLocale::ShortFormat));
  EXPECT_EQ(screen->totalCard()->caption(), QStringLiteral("All time"));
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  const QImage shot = window.grab().toImage();
  // The window as it is, in the scheme in force: its background at the top left.
  EXPECT_EQ(shot.size(), window.size() * shot.devicePixelRatio());
  EXPECT_EQ(shot.pixelColor(2, 2).rgb(), currentColorScheme().surface.rgb());
  EXPECT_TRUE(shot.save(out + QStringLiteral("/stats_months_en.png")));
}
