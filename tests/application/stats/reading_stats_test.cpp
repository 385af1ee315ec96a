/*
 * Checks the reading statistics on two levels: the formatting and bar functions are called with
 * literal values, then readReadingStats runs over a LocalStore filled with sessions in a temporary
 * directory. The language and the time zone are process-wide, so two scope guards set them for one
 * block and then put the earlier value back. Expected dates are mostly built as local times, so a
 * guard for the zone has to exist before the first date of its test.
 */
#include "application/stats/reading_stats.h"

#include "core/i18n/tr.h"
#include "data/local/store/local_store.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace parvel;

namespace {

// Holds a language for one block. Scopes may be stacked in the same block: destructors run in
// reverse order, so each puts back what the one before it had set, down to the language the test
// started with.
class LangScope {
public:
  explicit LangScope(AppLang lang) : saved_(appLang()) { setAppLang(lang); }
  ~LangScope() { setAppLang(saved_); }

private:
  AppLang saved_;
};

// Runs the test in a fixed time zone so that the store's local buckets and the
// screen's local dates are compared across a date line.
class TzScope {
public:
  // qgetenv gives an empty array both for an unset and for an empty variable, so whether TZ
  // existed is recorded apart from its value. Both members are filled before the body overwrites
  // TZ.
  explicit TzScope(const char *tz) : had_(qEnvironmentVariableIsSet("TZ")), saved_(qgetenv("TZ")) {
    qputenv("TZ", tz);
    // Makes the C library read TZ again; without it, local conversions could go on using the
    // earlier zone.
    tzset();
  }
  // A TZ that was not set must be removed, not set to an empty text, because the C library takes
  // an empty TZ as UTC.
  ~TzScope() {
    if (had_)
      qputenv("TZ", saved_);
    else
      qunsetenv("TZ");
    tzset();
  }

private:
  bool had_;
  QByteArray saved_;
};

// The default of noon keeps a session well away from midnight, so only tests that pass an hour
// depend on the edge of a day. The result is read in the zone in force at the time.
QDateTime local(int y, int mo, int d, int h = 12, int mi = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

} // namespace

// Seconds are cut to whole minutes, not rounded: 3659 s is 60 full minutes and shows as 1 h, and
// 36127 s is 10 h 2 min with 7 s dropped. A negative duration reads as zero, 1 to 59 s get their
// own text, and hours are not gathered into days.
TEST(ReadingStatsFormat, DurationsInKoreanAndEnglish) {
  const struct {
    qint64 seconds;
    const char *ko;
    const char *en;
  } cases[] = {
      {-5, "0분", "0 min"},
      {0, "0분", "0 min"},
      {1, "1분 미만", "Under 1 min"},
      {45, "1분 미만", "Under 1 min"},
      {59, "1분 미만", "Under 1 min"},
      {60, "1분", "1 min"},
      {3599, "59분", "59 min"},
      {3600, "1시간", "1 h"},
      {3659, "1시간", "1 h"},
      {3660, "1시간 1분", "1 h 1 min"},
      {36000 + 120 + 7, "10시간 2분", "10 h 2 min"},
      {100 * 3600, "100시간", "100 h"},
  };
  for (const auto &c : cases) {
    {
      LangScope ko(AppLang::ko);
      EXPECT_EQ(formatReadDuration(c.seconds), QString::fromUtf8(c.ko)) << c.seconds;
    }
    LangScope en(AppLang::en);
    EXPECT_EQ(formatReadDuration(c.seconds), QString::fromUtf8(c.en)) << c.seconds;
  }
}

// Korean changes to units of 10,000 at 10,000 and English to units of 1,000 at 1,000, both with
// one decimal: 1234567 / 10000 = 123.4567 gives 123.5, and 12345 / 1000 = 12.345 gives 12.3.
TEST(ReadingStatsFormat, CharacterCountsByLanguage) {
  const struct {
    AppLang lang;
    qint64 count;
    const char *text;
  } cases[] = {
      {AppLang::ko, 0, "0자"},
      {AppLang::ko, 9999, "9999자"},
      {AppLang::ko, 10000, "1.0만자"},
      {AppLang::ko, 12345, "1.2만자"},
      {AppLang::ko, 1234567, "123.5만자"},
      {AppLang::ja, 12345, "1.2万字"},
      {AppLang::zh, 500, "500 字"},
      {AppLang::en, 0, "0 chars"},
      {AppLang::en, 999, "999 chars"},
      {AppLang::en, 1000, "1.0k chars"},
      {AppLang::en, 1500, "1.5k chars"},
      {AppLang::en, 12345, "12.3k chars"},
  };
  for (const auto &c : cases) {
    LangScope scope(c.lang);
    EXPECT_EQ(formatCharCount(c.count), QString::fromUtf8(c.text))
        << appLangCode(c.lang).toStdString() << " " << c.count;
  }
}

TEST(ReadingStatsBars, DayKeysAreZeroPaddedLocalDates) {
  // Four-digit years and two-digit months and days keep the keys at one width, so their text order
  // is also their date order.
  EXPECT_EQ(dayKey(local(2024, 3, 5)), QStringLiteral("2024-03-05"));
  EXPECT_EQ(dayKey(local(987, 1, 2)), QStringLiteral("0987-01-02"));
  // The date-time passed below is in UTC, so the key is right only if it is converted to local
  // time before its date is taken.
  TzScope seoul("Asia/Seoul");
  // 20:00 UTC is already the next morning in Seoul.
  EXPECT_EQ(dayKey(QDateTime(QDate(2024, 5, 1), QTime(20, 0), QTimeZone::utc())),
            QStringLiteral("2024-05-02"));
}

// Today is one of the fourteen bars: index 13 is 5 March and index 0 is 13 days earlier, 21
// February, counted through the leap day. 20 February is one day too old, and the sum 600 + 45 =
// 645 shows that its 999 s were not added to another bar.
TEST(ReadingStatsBars, FourteenDaysOldestFirstAcrossAMonthEnd) {
  const QHash<QString, qint64> byDay{{QStringLiteral("2024-03-05"), 45},
                                     {QStringLiteral("2024-02-29"), 600},
                                     {QStringLiteral("2024-02-20"), 999}}; // outside the fortnight
  const QList<StatsBar> bars = dayBars(byDay, local(2024, 3, 5, 10));
  ASSERT_EQ(bars.size(), 14);
  QStringList labels;
  for (const StatsBar &b : bars)
    labels << b.label;
  EXPECT_EQ(labels.join(u','), QStringLiteral("21,22,23,24,25,26,27,28,29,1,2,3,4,5"));
  EXPECT_EQ(bars[8], (StatsBar{QStringLiteral("29"), 600}));
  EXPECT_EQ(bars[13], (StatsBar{QStringLiteral("5"), 45}));
  qint64 sum = 0;
  for (const StatsBar &b : bars)
    sum += b.seconds;
  EXPECT_EQ(sum, 645);
}

// The buckets come newest first and the bars are turned round. A week keeps its leading zero (07
// becomes W07) while a month loses it (03 becomes 3월), and the year does not appear in the label.
TEST(ReadingStatsBars, WeekAndMonthBucketsBecomeLabelledBarsOldestFirst) {
  LangScope ko(AppLang::ko);
  const QList<PeriodStat> weeks{{QStringLiteral("2024-10"), 30, 0}, {QStringLiteral("2024-07"), 90, 5}};
  EXPECT_EQ(periodBars(weeks, StatsRange::week),
            (QList<StatsBar>{{QStringLiteral("W07"), 90}, {QStringLiteral("W10"), 30}}));
  const QList<PeriodStat> months{{QStringLiteral("2024-03"), 10, 0}, {QStringLiteral("2023-12"), 20, 0}};
  EXPECT_EQ(periodBars(months, StatsRange::month),
            (QList<StatsBar>{{QStringLiteral("12월"), 20}, {QStringLiteral("3월"), 10}}));
  LangScope en(AppLang::en);
  EXPECT_EQ(periodBars(months, StatsRange::month).last().label, QStringLiteral("Mar"));
  EXPECT_EQ(periodBars(months, StatsRange::month).first().label, QStringLiteral("Dec"));
  LangScope ja(AppLang::ja);
  EXPECT_EQ(periodBars(months, StatsRange::month).last().label, QStringLiteral("3月"));
  LangScope zh(AppLang::zh);
  EXPECT_EQ(periodBars(months, StatsRange::month).last().label, QStringLiteral("3月"));
  EXPECT_TRUE(periodBars({}, StatsRange::week).isEmpty());
}

// With a maximum above zero the heights follow 4 + 122 * seconds / max: 1800 of 3600 gives 4 + 61
// = 65. A maximum of 0 gives stubs of 2. Minutes are rounded to the nearest, so 89 s is 1 and 90 s
// is 2, and a bar of zero seconds has no figure.
TEST(ReadingStatsBars, HeightsAndMinuteFigures) {
  const struct {
    qint64 seconds, max;
    double height;
    std::optional<qint64> minutes;
  } cases[] = {
      {0, 0, 2, std::nullopt},           // an empty chart: flat stubs, no figures
      {45, 45, 126, 1},                  // the only bar is the tallest; 0.75 min rounds up
      {0, 3600, 4, std::nullopt},        // a day without time beside others
      {1800, 3600, 65, 30},              // half the tallest
      {30, 3600, 5.0166666666666666, 1}, // half a minute rounds up
      {89, 89, 126, 1},
      {90, 90, 126, 2},
  };
  for (const auto &c : cases) {
    EXPECT_DOUBLE_EQ(barHeight(c.seconds, c.max), c.height) << c.seconds << "/" << c.max;
    EXPECT_EQ(barMinutes(c.seconds, c.max), c.minutes) << c.seconds << "/" << c.max;
  }
  // An empty list gives 0, the maximum for which barHeight draws its flat stubs.
  EXPECT_EQ(maxBarSeconds({}), 0);
  EXPECT_EQ(maxBarSeconds({{QStringLiteral("a"), 5}, {QStringLiteral("b"), 50}, {QStringLiteral("c"), 7}}),
            50);
}

class ReadingStatsStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path() + QStringLiteral("/support"));
  }
  // Derives the end from the start, so the stored span and the seconds agree.
  void session(const QString &hash, const QDateTime &start, qint64 seconds, qint64 chars = 0) {
    const Instant s = Instant::fromDateTime(start);
    store.addReadingSession(hash, s, s.addMillis(seconds * 1000), seconds, chars);
  }
  void book(const QString &hash, const QString &title) {
    Book b;
    b.hash = hash;
    b.title = title;
    b.updatedAt = Instant::now();
    store.putBook(b);
  }

  // Declared before the store, so it is destroyed after it and the directory outlives the store
  // that uses it.
  QTemporaryDir dir;
  LocalStore store;
};

// The day chart has its fourteen bars even without data, while weeks and months have bars just for
// periods that hold sessions.
TEST_F(ReadingStatsStoreTest, NoSessionsGiveZerosFlatDaysAndEmptyPeriods) {
  const QDateTime now = local(2024, 5, 15);
  const ReadingStats day = readReadingStats(store, StatsRange::day, now);
  EXPECT_EQ(day.todaySeconds, 0);
  EXPECT_EQ(day.lastSevenDaysSeconds, 0);
  EXPECT_EQ(day.total.seconds, 0);
  EXPECT_EQ(day.total.chars, 0);
  ASSERT_EQ(day.bars.size(), 14);
  for (const StatsBar &b : day.bars)
    EXPECT_EQ(b.seconds, 0);
  EXPECT_TRUE(day.books.isEmpty());
  EXPECT_TRUE(readReadingStats(store, StatsRange::week, now).bars.isEmpty());
  EXPECT_TRUE(readReadingStats(store, StatsRange::month, now).bars.isEmpty());
}

// The last seven days are 9 to 15 May, today included: 45 + 600 + 100 = 745. The totals have no
// date limit, so they also take in the session dated after now.
TEST_F(ReadingStatsStoreTest, TodayTheLastSevenDaysTotalsAndBooks) {
  LangScope ko(AppLang::ko);
  // No book is stored for the third hash, so its sessions must still be listed, under a
  // placeholder title that carries the start of the hash.
  const QString a(64, u'a'), b(64, u'b'), gone(64, u'c');
  book(a, QStringLiteral("강"));
  book(b, QStringLiteral("바다"));
  const QDateTime now = local(2024, 5, 15, 9);
  session(a, local(2024, 5, 15, 8), 45, 300);
  session(b, local(2024, 5, 14, 23, 30), 600, 5000);
  session(a, local(2024, 5, 9, 0, 5), 100); // six days back: still counted
  session(b, local(2024, 5, 8, 22), 1000);  // seven days back: not
  session(gone, local(2024, 4, 2), 7200, 12345);
  session(a, local(2024, 5, 16, 1), 30); // after now: a later day, not today

  const ReadingStats s = readReadingStats(store, StatsRange::day, now);
  EXPECT_EQ(s.todaySeconds, 45);
  EXPECT_EQ(s.lastSevenDaysSeconds, 745);
  EXPECT_EQ(s.total.seconds, 45 + 600 + 100 + 1000 + 7200 + 30);
  EXPECT_EQ(s.total.chars, 300 + 5000 + 12345);
  ASSERT_EQ(s.bars.size(), 14);
  EXPECT_EQ(s.bars.last(), (StatsBar{QStringLiteral("15"), 45}));
  EXPECT_EQ(s.bars[12], (StatsBar{QStringLiteral("14"), 600}));
  // Seven days back is outside the seven-day sum but inside the fourteen bars: index 13 - 7 = 6.
  EXPECT_EQ(s.bars[6], (StatsBar{QStringLiteral("8"), 1000}));
  EXPECT_EQ(s.bars.first().label, QStringLiteral("2"));

  // Books are ordered by time read, longest first: 7200, then 600 + 1000 = 1600, then 45 + 100 +
  // 30 = 175.
  ASSERT_EQ(s.books.size(), 3);
  EXPECT_EQ(s.books[0].seconds, 7200);
  EXPECT_TRUE(s.books[0].title.startsWith(QStringLiteral("(삭제된 책 cccccccc")));
  EXPECT_EQ(s.books[1].title, QStringLiteral("바다"));
  EXPECT_EQ(s.books[1].seconds, 1600);
  EXPECT_EQ(s.books[2].title, QStringLiteral("강"));
  EXPECT_EQ(s.books[2].chars, 300);
}

// 10 and 12 March share a month, 600 + 60 = 660, but not a week: the 10th is a Sunday and closes
// W10, the 12th is in W11. April has no sessions and so no bar between March and May.
TEST_F(ReadingStatsStoreTest, OnlyMonthsAndWeeksWithSessionsBecomeBars) {
  LangScope ko(AppLang::ko);
  const QString a(64, u'a');
  const QDateTime now = local(2024, 5, 15);
  session(a, local(2024, 3, 10), 600);
  session(a, local(2024, 3, 12), 60);
  session(a, local(2024, 5, 1), 120);
  const ReadingStats months = readReadingStats(store, StatsRange::month, now);
  EXPECT_EQ(months.bars, (QList<StatsBar>{{QStringLiteral("3월"), 660}, {QStringLiteral("5월"), 120}}));
  // 2024-02-12 is the first day of week 07 (weeks start on Monday).
  session(a, local(2024, 2, 12), 30);
  session(a, local(2024, 2, 11), 15); // a Sunday: still week 06
  const ReadingStats weeks = readReadingStats(store, StatsRange::week, now);
  QStringList labels;
  for (const StatsBar &b : weeks.bars)
    labels << b.label;
  EXPECT_EQ(labels.join(u','), QStringLiteral("W06,W07,W10,W11,W18"));
  EXPECT_EQ(weeks.bars[1].seconds, 30);
  // Only the six newest months are read.
  for (int m = 1; m <= 12; ++m)
    session(a, local(2023, m, 3), 10);
  EXPECT_EQ(readReadingStats(store, StatsRange::month, now).bars.size(), 6);
  // Seventeen weeks now hold sessions, five from 2024 and twelve from 2023, but the week chart
  // stops at eight bars.
  EXPECT_EQ(readReadingStats(store, StatsRange::week, now).bars.size(), 8);
}

// The store groups sessions by day and the screen looks the days up by key. If one used UTC and
// the other local dates, this session would be missing from today.
TEST_F(ReadingStatsStoreTest, LocalDaysAgreeWithTheStoreAcrossTheDateLine) {
  TzScope seoul("Asia/Seoul");
  const QString a(64, u'a');
  // 20:00 UTC on the 1st is 05:00 on the 2nd in Seoul.
  session(a, QDateTime(QDate(2024, 5, 1), QTime(20, 0), QTimeZone::utc()), 300);
  const QDateTime now(QDate(2024, 5, 2), QTime(3, 0), QTimeZone::utc()); // noon in Seoul
  const ReadingStats s = readReadingStats(store, StatsRange::day, now);
  EXPECT_EQ(s.todaySeconds, 300);
  EXPECT_EQ(s.bars.last(), (StatsBar{QStringLiteral("2"), 300}));
}

// The bars must step back by calendar dates. Subtracting 24 hours from 00:30 on the 11th lands at
// 23:30 on the 9th, which would lose the 10th and its 600 s.
TEST_F(ReadingStatsStoreTest, ADayShortenedByAClockChangeIsNeitherSkippedNorDoubled) {
  TzScope newYork("America/New_York");
  const QString a(64, u'a');
  // 2024-03-10 had 23 hours; half an hour into the 11th, 24 hours back is the 9th.
  session(a, local(2024, 3, 10, 15), 600);
  session(a, local(2024, 3, 5, 12), 60); // six calendar days back
  session(a, local(2024, 3, 4, 12), 30); // seven: not in the last seven days
  const QDateTime now = local(2024, 3, 11, 0, 30);
  const ReadingStats s = readReadingStats(store, StatsRange::day, now);
  QStringList labels;
  for (const StatsBar &b : s.bars)
    labels << b.label;
  EXPECT_EQ(labels.join(u','), QStringLiteral("27,28,29,1,2,3,4,5,6,7,8,9,10,11"));
  EXPECT_EQ(s.bars[12].seconds, 600);
  EXPECT_EQ(s.lastSevenDaysSeconds, 660);
  // Late on the 25-hour day of the autumn change, 24 hours back is the same date.
  const QList<StatsBar> autumn = dayBars({}, local(2024, 11, 3, 23, 30));
  EXPECT_EQ(autumn[12].label, QStringLiteral("2"));
  EXPECT_EQ(autumn[13].label, QStringLiteral("3"));
}
