/*
 * Converts between a microsecond count since 1970 in UTC, QDateTime and ISO text. QDateTime holds
 * only milliseconds, so toIso and parseIso carry the remaining microseconds beside it. The parser
 * moves a small cursor over the text and gives up at the first part that does not fit.
 */
#include "core/util/instant.h"

#include <chrono>

namespace parvel {

Instant Instant::now() {
  using namespace std::chrono;
  return Instant(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

Instant Instant::fromDateTime(const QDateTime &dt) { return fromMillis(dt.toMSecsSinceEpoch()); }

QDateTime Instant::toDateTime() const { return QDateTime::fromMSecsSinceEpoch(millis(), Qt::UTC); }

QDateTime Instant::toLocalDateTime() const { return QDateTime::fromMSecsSinceEpoch(millis()).toLocalTime(); }

QString Instant::toIso() const {
  const qint64 ms = millis();
  // millis() rounds down, so the rest is 0 to 999 before 1970 too: -1 µs is -1 ms plus 999 µs.
  const int subMicros = int(us_ - ms * 1000);
  const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
  QString out = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (subMicros != 0)
    out += QStringLiteral("%1").arg(subMicros, 3, 10, QLatin1Char('0'));
  out += QLatin1Char('Z');
  return out;
}

namespace {

struct Cursor {
  QStringView s;
  qsizetype i = 0;
  bool atEnd() const { return i >= s.size(); }
  // The null character returned at the end equals no separator, so take needs no end check of its
  // own.
  QChar peek() const { return atEnd() ? QChar() : s[i]; }
  bool digits(int n, int &out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      // isDigit also accepts digits of other scripts, which the second test keeps out of the
      // arithmetic below.
      if (atEnd() || !s[i].isDigit() || s[i].unicode() > '9')
        return false;
      out = out * 10 + (s[i].unicode() - '0');
      ++i;
    }
    return true;
  }
  bool take(char c) {
    if (peek() == QLatin1Char(c)) {
      ++i;
      return true;
    }
    return false;
  }
};

} // namespace

std::optional<Instant> Instant::parseIso(QStringView text) {
  Cursor c{text.trimmed()};
  int year, month, day, hour = 0, minute = 0, second = 0;
  qint64 micros = 0;
  if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
    return std::nullopt;
  qint64 offsetSecs = 0;
  if (!c.atEnd()) {
    if (!c.take('T') && !c.take('t') && !c.take(' '))
      return std::nullopt;
    if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute))
      return std::nullopt;
    if (c.take(':')) {
      if (!c.digits(2, second))
        return std::nullopt;
      if (c.take('.') || c.take(',')) {
        int n = 0;
        qint64 frac = 0;
        while (!c.atEnd() && c.peek().unicode() >= '0' && c.peek().unicode() <= '9') {
          // Digits past the sixth are counted for the limit of nine but dropped, not rounded.
          if (n < 6)
            frac = frac * 10 + (c.peek().unicode() - '0');
          ++n;
          ++c.i;
        }
        if (n == 0 || n > 9)
          return std::nullopt;
        // Scales a short fraction to microseconds: ".5" becomes 500000.
        for (int k = n; k < 6; ++k)
          frac *= 10;
        micros = frac;
      }
    }
    if (c.take('Z') || c.take('z')) {
    } else if (c.peek() == QLatin1Char('+') || c.peek() == QLatin1Char('-')) {
      const int sign = c.peek() == QLatin1Char('-') ? -1 : 1;
      ++c.i;
      int oh = 0, om = 0;
      if (!c.digits(2, oh))
        return std::nullopt;
      if (c.take(':')) {
        if (!c.digits(2, om))
          return std::nullopt;
      } else if (!c.atEnd() && !c.digits(2, om)) {
        return std::nullopt;
      }
      // An offset is how far local time is ahead of UTC, so it is subtracted below: 09:00+09:00
      // gives 32400 seconds and ends as 00:00 UTC.
      offsetSecs = sign * (oh * 3600 + om * 60);
    }
    if (!c.atEnd())
      return std::nullopt;
  }
  const QDate date(year, month, day);
  const QTime time(hour, minute, second);
  // digits checks only the form; a date such as February 30 or an hour of 24 is refused here.
  if (!date.isValid() || !time.isValid())
    return std::nullopt;
  const QDateTime dt(date, time, Qt::UTC);
  const qint64 secs = dt.toSecsSinceEpoch() - offsetSecs;
  return Instant::fromMicros(secs * 1000000 + micros);
}

} // namespace parvel
