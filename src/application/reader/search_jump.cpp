/*
 * Turns search results and typed page numbers into the texts, colours and values the panels use,
 * keeping no state between calls. pageDigitsOnly filters an entry, parsePageNumber accepts or
 * refuses it as a whole, and pageRangeError words the range.
 */
#include "application/reader/search_jump.h"

#include "core/i18n/tr.h"
#include "core/util/text_util.h"

#include <cmath>

namespace parvel {

QString searchCountLine(const SearchResult &result) {
  const qsizetype n = result.matches.size();
  if (result.truncated)
    return trf(QStringLiteral("{n}건 이상 (상위만 표시)"), {{QStringLiteral("n"), qint64(n)}});
  return trf(QStringLiteral("{n}건"), {{QStringLiteral("n"), qint64(n)}});
}

QString searchMatchPercent(qint64 start, qint64 textLength) {
  // An empty text gives 0% instead of a division by zero. A match at 3 of 8 is 37.5 and rounds to
  // 38%.
  const double ratio = textLength > 0 ? double(start) / double(textLength) * 100.0 : 0.0;
  return QString::number(std::llround(ratio)) + QLatin1Char('%');
}

QRgb searchMatchBackground(ReaderThemeKind kind) {
  switch (kind) {
  case ReaderThemeKind::light:
    return 0x66FFD54F;
  case ReaderThemeKind::sepia:
    return 0x66FFB300;
  case ReaderThemeKind::dark:
  case ReaderThemeKind::amoledBlack:
  case ReaderThemeKind::custom:
    break;
  }
  return 0x59FFC107;
}

QString pageDigitsOnly(const QString &typed) {
  QString out;
  out.reserve(typed.size());
  for (const QChar c : typed)
    if (c >= u'0' && c <= u'9')
      out += c;
  return out;
}

std::optional<qint64> parsePageNumber(const QString &typed, qint64 total) {
  const QString t = text::trim(typed);
  if (t.isEmpty())
    return std::nullopt;
  // toLongLong alone would also accept a sign, so "+5" is refused here.
  for (const QChar c : t)
    if (c < u'0' || c > u'9')
      return std::nullopt;
  bool ok = false;
  const qint64 page = t.toLongLong(&ok, 10);
  // ok is false when the digits overflow 64 bits.
  if (!ok || page < 1 || page > total)
    return std::nullopt;
  return page;
}

QString pageRangeError(qint64 total) {
  return trf(QStringLiteral("1 ~ {total} 사이의 쪽 번호를 입력해 주세요"),
             {{QStringLiteral("total"), total}});
}

} // namespace parvel
