/*
 * Turns an instant into a short label and names an image format from its leading bytes. For the
 * label, the instant is first moved into the zone of the reference time, so that both dates come
 * from the same calendar before they are subtracted. The sniffer compares fixed signatures in turn
 * and keeps no state.
 */
#include "core/util/formatters.h"

#include "core/i18n/tr.h"

#include <QTimeZone>

namespace parvel {

namespace {

QDateTime inZoneOf(Instant time, const QDateTime &now) {
  const QDateTime utc = time.toDateTime();
  switch (now.timeSpec()) {
  case Qt::LocalTime:
    return utc.toLocalTime();
  case Qt::TimeZone:
    return utc.toTimeZone(now.timeZone());
  case Qt::OffsetFromUTC:
    return utc.toOffsetFromUtc(now.offsetFromUtc());
  case Qt::UTC:
    break;
  }
  return utc;
}

QString twoDigits(int v) {
  return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatLastRead(Instant time, const QDateTime &now) {
  const QDateTime local = inZoneOf(time, now);
  // Calendar days, so a day of 23 or 25 hours still counts as one.
  const qint64 days = local.date().daysTo(now.date());
  const QString clock = twoDigits(local.time().hour()) + QLatin1Char(':') + twoDigits(local.time().minute());
  if (days < 1)
    return clock;
  if (days == 1)
    return trf(QStringLiteral("어제 {time}"), {{QStringLiteral("time"), clock}});
  // An instant on the 1st seen on the 7th is 6 days old and gives "6일 전"; on the 8th it gives the
  // full date.
  if (days <= 6)
    return trf(QStringLiteral("{n}일 전"), {{QStringLiteral("n"), days}});
  const QDate d = local.date();
  return QString::number(d.year()) + QLatin1Char('.') + twoDigits(d.month()) + QLatin1Char('.') +
         twoDigits(d.day());
}

QString formatLastRead(Instant time) {
  return formatLastRead(time, QDateTime::currentDateTime());
}

std::optional<QString> sniffImageFormat(QByteArrayView b) {
  // The furthest check reads bytes 8 to 11 ("WEBP"), so this one test lets at and starts go
  // without bounds checks.
  if (b.size() < 12)
    return std::nullopt;
  const auto at = [&](qsizetype i) { return uchar(b[i]); };
  const auto starts = [&](QByteArrayView prefix, qsizetype from = 0) {
    return b.sliced(from, prefix.size()) == prefix;
  };
  if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF)
    return QStringLiteral("jpg");
  if (at(0) == 0x89 && starts("PNG", 1))
    return QStringLiteral("png");
  if (starts("GIF8"))
    return QStringLiteral("gif");
  if (starts("BM"))
    return QStringLiteral("bmp");
  if (starts("RIFF") && starts("WEBP", 8))
    return QStringLiteral("webp");
  // The explicit length keeps the zero byte, at which a view made from the literal alone would
  // end.
  if (starts(QByteArrayView("II\x2A\x00", 4)) || starts(QByteArrayView("MM\x00\x2A", 4)))
    return QStringLiteral("tiff");
  return std::nullopt;
}

} // namespace parvel
