#pragma once
// What the statistics screen shows, computed from the store's session
// aggregates: the summary figures, the bars of a period and the text forms of
// durations and character counts.

#include "domain/models/library_records.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace parvel {

class LocalStore;

// The period one bar stands for, in the order the selector shows them.
enum class StatsRange { day, week, month };

// The store's bucket formats and how many buckets each range reads.
inline constexpr int kDayBucketLimit = 60;
inline constexpr int kWeekBucketLimit = 8;
inline constexpr int kMonthBucketLimit = 6;
inline constexpr int kDayBarCount = 14;
QString bucketFormat(StatsRange range); // "%Y-%m-%d", "%Y-%W", "%Y-%m"

// The local date of a time as "yyyy-MM-dd", the key the store gives the day buckets.
QString dayKey(const QDateTime &time);
QString dayKey(const QDate &date);

// A reading time: "0분", "1분 미만", "{m}분", "{h}시간" or "{h}시간 {m}분".
QString formatReadDuration(qint64 seconds);
// A character count in the UI language: English "999 chars" / "1.5k chars"
// (not translated), else "{n}자" below ten thousand and "{n}만자" from there.
QString formatCharCount(qint64 count);

struct StatsBar {
  QString label;
  qint64 seconds = 0;

  bool operator==(const StatsBar &) const = default;
};

// The fourteen local dates ending with now's, oldest first; a day without a
// bucket reads 0.
QList<StatsBar> dayBars(const QHash<QString, qint64> &secondsByDay, const QDateTime &now);
// Week or month buckets as the store gives them (newest first), as bars oldest first.
QList<StatsBar> periodBars(const QList<PeriodStat> &newestFirst, StatsRange range);

// Bar scaling of the chart: the height in logical pixels and the minute figure
// above a bar (none for a bar without time or a chart without any).
inline constexpr double kBarMaxExtra = 122;
inline constexpr double kBarMinHeight = 4;
inline constexpr double kBarEmptyHeight = 2;
qint64 maxBarSeconds(const QList<StatsBar> &bars);
double barHeight(qint64 seconds, qint64 maxSeconds);
std::optional<qint64> barMinutes(qint64 seconds, qint64 maxSeconds);

struct ReadingStats {
  qint64 todaySeconds = 0;
  qint64 lastSevenDaysSeconds = 0;
  StatsTotal total;
  QList<StatsBar> bars;
  QList<BookStat> books;
};

// Reads the store's aggregates again for one build of the screen.
ReadingStats readReadingStats(LocalStore &store, StatsRange range, const QDateTime &now);

} // namespace parvel
