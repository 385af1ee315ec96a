/*
 * Trims and lower-cases UTF-16 text. trimmedView returns a view into the caller's text, which must
 * outlive it, while trim makes a string of its own. lowerSimple takes single units from a table
 * built on first use and asks ICU directly for surrogate pairs.
 */
#include "core/util/text_util.h"

#include <unicode/uchar.h>

namespace parvel::text {

QStringView trimmedView(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && isTrimSpace(s[b].unicode()))
    ++b;
  while (e > b && isTrimSpace(s[e - 1].unicode()))
    --e;
  return s.mid(b, e - b);
}

QString trim(QStringView s) { return trimmedView(s).toString(); }

namespace {
struct LowerTable {
  char16_t unit[0x10000];
  LowerTable() {
    for (UChar32 c = 0; c < 0x10000; ++c) {
      const UChar32 l = u_tolower(c);
      // A mapping beyond U+FFFF would not fit in one unit, so the character stays as it is.
      unit[c] = l <= 0xFFFF ? char16_t(l) : char16_t(c);
    }
  }
};
} // namespace

const char16_t *lowerSimpleTable() {
  static const LowerTable table;
  return table.unit;
}

QString lowerSimple(QStringView s) {
  const char16_t *table = lowerSimpleTable();
  QString out(s.size(), Qt::Uninitialized);
  char16_t *o = reinterpret_cast<char16_t *>(out.data());
  const char16_t *p = reinterpret_cast<const char16_t *>(s.data());
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    // A surrogate without its partner goes through the table instead and comes out unchanged.
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
      const UChar32 cp = u_tolower(UChar32(QChar::surrogateToUcs4(c, p[i + 1])));
      if (cp > 0xFFFF) {
        o[i] = QChar::highSurrogate(cp);
        o[i + 1] = QChar::lowSurrogate(cp);
      } else {
        o[i] = c; // mapping would change the length; keep the pair
        o[i + 1] = p[i + 1];
      }
      ++i;
    } else {
      o[i] = table[c];
    }
  }
  return out;
}

} // namespace parvel::text
