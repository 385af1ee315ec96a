/*
 * Turns counts and byte sizes into display text with integers alone; both size labels pick a unit
 * by threshold and leave the rounding to roundedUnits().
 */
#include "application/library/library_format.h"

namespace parvel {

QString formatCount(qint64 n) {
  QString digits = QString::number(n);
  const bool negative = digits.startsWith(u'-');
  if (negative)
    digits.remove(0, 1);
  QString out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  // Length of the short first group, 0 when the digits divide evenly: 1234567 has lead 1, so
  // commas go in at i = 1 and 4, giving 1,234,567.
  const qsizetype lead = digits.size() % 3;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    if (i > 0 && (i - lead) % 3 == 0)
      out += u',';
    out += digits[i];
  }
  return negative ? QStringLiteral("-") + out : out;
}

QString roundedUnits(qint64 bytes, qint64 unit, int decimals) {
  if (bytes < 0)
    bytes = 0;
  qint64 scale = 1;
  for (int i = 0; i < decimals; ++i)
    scale *= 10;
  // Exact integer arithmetic: (bytes * scale) / unit, half up.
  const __int128 scaled = (__int128(bytes) * scale * 2 + unit) / (__int128(unit) * 2);
  // Doubling both terms keeps the half exact: 1536 bytes in units of 1024 give (3072 + 1024) /
  // 2048 = 2.
  const qint64 v = qint64(scaled);
  if (decimals == 0)
    return QString::number(v);
  // The fraction needs its zero padding: v = 105 at scale 100 is 1.05, not 1.5.
  return QStringLiteral("%1.%2").arg(v / scale).arg(v % scale, decimals, 10, QChar(u'0'));
}

QString entrySizeLabel(qint64 bytes, bool isDir) {
  if (isDir)
    return {};
  if (bytes >= 1024 * 1024)
    return roundedUnits(bytes, 1024 * 1024, 1) + QStringLiteral("MB");
  return roundedUnits(bytes, 1024, 0) + QStringLiteral("KB");
}

QString formatByteSize(qint64 bytes) {
  constexpr qint64 kib = 1024, mib = kib * 1024, gib = mib * 1024;
  if (bytes < kib)
    return QString::number(qMax<qint64>(bytes, 0)) + QStringLiteral("B");
  if (bytes < mib)
    return roundedUnits(bytes, kib, 0) + QStringLiteral("KB");
  if (bytes < gib)
    return roundedUnits(bytes, mib, 1) + QStringLiteral("MB");
  return roundedUnits(bytes, gib, 2) + QStringLiteral("GB");
}

} // namespace parvel
