/*
 * Turns stored reading seconds into the figures, bars and texts of the reading statistics.
 * readReadingStats leads: it loads the day buckets whatever the range, because the sums for today
 * and the last seven days come from them, and only week and month bars need a second query.
 * Buckets are matched by text, so dayKey has to write dates exactly as the day pattern of
 * bucketFormat does. maxBarSeconds supplies the scale that barHeight and barMinutes take. No state
 * is kept between calls.
 */
#include "application/stats/reading_stats.h"

#include "core/i18n/tr.h"
#include "data/local/store/local_store.h"

#include <algorithm>
#include <cmath>

namespace parvel {

QString bucketFormat(StatsRange range) {
  switch (range) {
  case StatsRange::week:
    // %W starts again with each year, so the week around New Year can fall into two buckets.
    return QStringLiteral("%Y-%W");
  case StatsRange::month:
    return QStringLiteral("%Y-%m");
  case StatsRange::day:
    break;
  }
  return QStringLiteral("%Y-%m-%d");
}

QString dayKey(const QDateTime &time) {
  // Converted to local time first: a UTC evening can already be the next day here.
  return dayKey(time.toLocalTime().date());
}

QString dayKey(const QDate &d) {
  return QStringLiteral("%1-%2-%3")
      .arg(d.year(), 4, 10, QLatin1Char('0'))
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QString formatReadDuration(qint64 seconds) {
  if (seconds < 1)
    return parvel::tr(QStringLiteral("0분"));
  const qint64 h = seconds / 3600;
  // Whole minutes, leftover seconds dropped: 3725 s gives h = 1 and m = 125 / 60 = 2.
  const qint64 m = seconds % 3600 / 60;
  if (h == 0 && m == 0)
    return parvel::tr(QStringLiteral("1분 미만"));
  if (h == 0)
    return trf(QStringLiteral("{m}분"), {{QStringLiteral("m"), m}});
  if (m == 0)
    return trf(QStringLiteral("{h}시간"), {{QStringLiteral("h"), h}});
  return trf(QStringLiteral("{h}시간 {m}분"), {{QStringLiteral("h"), h}, {QStringLiteral("m"), m}});
}

QString formatCharCount(qint64 count) {
  if (appLang() == AppLang::en) {
    if (count < 1000)
      return QString::number(count) + QStringLiteral(" chars");
    return QString::number(double(count) / 1000.0, 'f', 1) + QStringLiteral("k chars");
  }
  if (count < 10000)
    return trf(QStringLiteral("{n}자"), {{QStringLiteral("n"), count}});
  return trf(QStringLiteral("{n}만자"),
             {{QStringLiteral("n"), QString::number(double(count) / 10000.0, 'f', 1)}});
}

QList<StatsBar> dayBars(const QHash<QString, qint64> &secondsByDay, const QDateTime &now) {
  QList<StatsBar> bars;
  bars.reserve(kDayBarCount);
  // Calendar days, not 24-hour steps: a day of 23 or 25 hours (a clock change)
  // must neither be skipped nor counted twice.
  const QDate today = now.toLocalTime().date();
  for (int n = kDayBarCount - 1; n >= 0; --n) {
    const QDate d = today.addDays(-n);
    bars.append(StatsBar{QString::number(d.day()), secondsByDay.value(dayKey(d), 0)});
  }
  return bars;
}

QList<StatsBar> periodBars(const QList<PeriodStat> &newestFirst, StatsRange range) {
  QList<StatsBar> bars;
  bars.reserve(newestFirst.size());
  for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it) {
    // Drops the year and its dash: "2024-03" leaves "03", which becomes W03 for a week and a month
    // name for a month.
    const QString tail = it->key.mid(5);
    QString label;
    if (range == StatsRange::week) {
      label = QStringLiteral("W") + tail;
    } else if (range == StatsRange::month) {
      bool ok = false;
      const int month = tail.toInt(&ok);
      // The locale's own short month name: "3월", "Mar", "3月".
      label = ok && month >= 1 && month <= 12
                  ? appLangLocale(appLang()).standaloneMonthName(month, QLocale::ShortFormat)
                  : tail;
    } else {
      label = it->key;
    }
    bars.append(StatsBar{label, it->seconds});
  }
  return bars;
}

qint64 maxBarSeconds(const QList<StatsBar> &bars) {
  qint64 max = 0;
  for (const StatsBar &b : bars)
    max = std::max(max, b.seconds);
  return max;
}

// With a peak of 3600 s, 1800 s gives 122 * 0.5 + 4 = 65 and the peak itself 126. A bar without
// time in such a chart still gets 4; 2 is for a chart with no time at all.
double barHeight(qint64 seconds, qint64 maxSeconds) {
  if (maxSeconds <= 0)
    return kBarEmptyHeight;
  return kBarMaxExtra * double(seconds) / double(maxSeconds) + kBarMinHeight;
}

std::optional<qint64> barMinutes(qint64 seconds, qint64 maxSeconds) {
  if (seconds <= 0 || maxSeconds <= 0)
    return std::nullopt;
  // Rounds to the nearest minute, so 29 s gives 0 and 30 s gives 1.
  return std::llround(double(seconds) / 60.0);
}

ReadingStats readReadingStats(LocalStore &store, StatsRange range, const QDateTime &now) {
  ReadingStats s;
  s.total = store.statsTotal();
  QHash<QString, qint64> byDay;
  for (const PeriodStat &p : store.statsBuckets(bucketFormat(StatsRange::day), kDayBucketLimit))
    byDay.insert(p.key, p.seconds);
  const QDate today = now.toLocalTime().date();
  s.todaySeconds = byDay.value(dayKey(today), 0);
  // Today counts as one of the seven: i = 0 is today, i = 6 is six days back.
  for (int i = 0; i < 7; ++i)
    s.lastSevenDaysSeconds += byDay.value(dayKey(today.addDays(-i)), 0);
  switch (range) {
  case StatsRange::day:
    s.bars = dayBars(byDay, now);
    break;
  case StatsRange::week:
    s.bars = periodBars(store.statsBuckets(bucketFormat(range), kWeekBucketLimit), range);
    break;
  case StatsRange::month:
    s.bars = periodBars(store.statsBuckets(bucketFormat(range), kMonthBucketLimit), range);
    break;
  }
  s.books = store.statsByBook();
  return s;
}

} // namespace parvel
