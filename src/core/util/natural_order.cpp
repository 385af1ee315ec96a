#include "core/util/natural_order.h"

#include "core/util/text_util.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace parvel {

using namespace Qt::StringLiterals;

namespace {

constexpr bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Compares the digit runs a[as, ae) and b[bs, be) by value without converting
// them; equal values with fewer leading zeros sort first.
int compareDigitRuns(QStringView a, qsizetype as, qsizetype ae, QStringView b, qsizetype bs, qsizetype be) {
  qsizetype ai = as, bi = bs;
  while (ai < ae - 1 && a[ai] == u'0')
    ++ai;
  while (bi < be - 1 && b[bi] == u'0')
    ++bi;
  const qsizetype alen = ae - ai, blen = be - bi;
  if (alen != blen)
    return alen < blen ? -1 : 1;
  for (; ai < ae; ++ai, ++bi) {
    if (a[ai] != b[bi])
      return a[ai].unicode() < b[bi].unicode() ? -1 : 1;
  }
  const qsizetype azeros = ae - as - alen, bzeros = be - bs - blen;
  if (azeros != bzeros)
    return azeros < bzeros ? -1 : 1;
  return 0;
}

constexpr char16_t foldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Tried in this order; the first that matches anywhere gives the number.
const std::array<QRegularExpression, 4> &episodePatterns() {
  static thread_local const std::array<QRegularExpression, 4> patterns = [] {
    // <s> is ECMAScript \s, <n> a number with an optional fraction (group 1).
    const auto re = [](QString pattern, QRegularExpression::PatternOptions options = {}) {
      pattern.replace(u"<s>"_s, QString::fromUtf16(text::kSpaceClass));
      pattern.replace(u"<n>"_s, u"([0-9]+(?:\\.[0-9]+)?)"_s);
      QRegularExpression r(pattern, options);
      r.optimize();
      return r;
    };
    return std::array<QRegularExpression, 4>{
        re(u"<n><s>*[-~]<s>*<n>"_s),
        re(u"(?:제<s>*)?<n><s>*화"_s),
        re(u"ep(?:isode)?\\.?<s>*<n>"_s, QRegularExpression::CaseInsensitiveOption),
        re(u"<n>"_s),
    };
  }();
  return patterns;
}

} // namespace

int naturalCompare(QStringView a, QStringView b) {
  const qsizetype na = a.size(), nb = b.size();
  qsizetype i = 0, j = 0;
  while (i < na && j < nb) {
    const char16_t ca = a[i].unicode(), cb = b[j].unicode();
    const bool da = isDigit(ca), db = isDigit(cb);
    if (da && db) {
      qsizetype ie = i, je = j;
      while (ie < na && isDigit(a[ie].unicode()))
        ++ie;
      while (je < nb && isDigit(b[je].unicode()))
        ++je;
      if (const int r = compareDigitRuns(a, i, ie, b, j, je); r != 0)
        return r;
      i = ie;
      j = je;
      continue;
    }
    if (da != db)
      return da ? -1 : 1;
    const char16_t fa = foldAscii(ca), fb = foldAscii(cb);
    if (fa != fb)
      return int(fa) - int(fb);
    ++i;
    ++j;
  }
  const qsizetype leftA = na - i, leftB = nb - j;
  if (leftA != leftB)
    return leftA < leftB ? -1 : 1;
  return a.compare(b, Qt::CaseSensitive);
}

namespace {

// A count, ordered: below 255 one byte, else 255 and four bytes big-endian.
char *putCount(qsizetype n, char *p) {
  if (n < 0xFF) {
    *p++ = char(n);
    return p;
  }
  const quint32 v = quint32(std::min<qsizetype>(n, std::numeric_limits<quint32>::max()));
  *p++ = char(0xFF);
  for (int shift = 24; shift >= 0; shift -= 8)
    *p++ = char((v >> shift) & 0xFF);
  return p;
}

} // namespace

// The key is a run of tokens, one per step of naturalCompare's walk:
// a digit run is 0x01, its length without leading zeros, those digits and
// the number of leading zeros (so a shorter value, then a smaller one, then
// fewer zeros sort first); any other code unit, ASCII capitals folded, is two
// bytes that sort above 0x01 (0x02 + high byte, low byte) or, for high bytes
// from 0xFD, three (0xFF, high byte, low byte). A name that ends sorts first.
// Written in place behind the bytes already there (a listing makes tens of
// thousands of keys): a code unit takes at most 3 bytes, a digit run of k
// digits at most k + 11.
void appendNaturalSortKey(QStringView name, QByteArray &out) {
  const qsizetype n = name.size();
  const qsizetype start = out.size();
  out.resize(start + 12 * n);
  char *p = out.data() + start;
  qsizetype i = 0;
  while (i < n) {
    const char16_t c = name[i].unicode();
    if (isDigit(c)) {
      qsizetype end = i;
      while (end < n && isDigit(name[end].unicode()))
        ++end;
      qsizetype first = i;
      while (first < end - 1 && name[first] == u'0')
        ++first;
      *p++ = char(0x01);
      p = putCount(end - first, p);
      for (qsizetype k = first; k < end; ++k)
        *p++ = char(name[k].unicode());
      p = putCount(first - i, p);
      i = end;
      continue;
    }
    const char16_t f = foldAscii(c);
    const int high = f >> 8;
    if (high <= 0xFC) {
      *p++ = char(0x02 + high);
    } else {
      *p++ = char(0xFF);
      *p++ = char(high);
    }
    *p++ = char(f & 0xFF);
    ++i;
  }
  out.truncate(p - out.constData());
}

int compareNaturalSortKeys(QByteArrayView a, QByteArrayView b) {
  const qsizetype common = std::min(a.size(), b.size());
  if (const int r = common > 0 ? std::memcmp(a.data(), b.data(), size_t(common)) : 0; r != 0)
    return r;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<double> episodeStartNumber(QStringView name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot >= 1)
    name = name.left(dot);
  for (const QRegularExpression &re : episodePatterns()) {
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch())
      continue;
    bool ok = false;
    const double v = m.capturedView(1).toDouble(&ok);
    // The group is all digits, so a failed conversion can only be an overflow.
    return ok ? v : std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

int episodeCompare(QStringView a, QStringView b) {
  const std::optional<double> ea = episodeStartNumber(a), eb = episodeStartNumber(b);
  if (ea && eb && *ea != *eb)
    return *ea < *eb ? -1 : 1;
  return naturalCompare(a, b);
}

QStringList applyManualOrder(const QStringList &items, const QStringList &savedOrder) {
  if (savedOrder.isEmpty())
    return items;
  const QSet<QString> present(items.cbegin(), items.cend());
  QSet<QString> placed;
  QStringList out;
  out.reserve(items.size());
  for (const QString &name : savedOrder) {
    if (present.contains(name) && !placed.contains(name)) {
      placed.insert(name);
      out.append(name);
    }
  }
  for (const QString &item : items) {
    if (!placed.contains(item))
      out.append(item);
  }
  return out;
}

} // namespace parvel
