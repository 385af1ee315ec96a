/*
 * Decides whether a single line of text is a chapter header and reads its number.
 * matchChapterHeader trims the line, strips one bracket pair, and lets two cheap character checks
 * turn most lines away before the regular expressions run in array order. The number a pattern
 * captures is then read as decimal, as a Korean or Chinese numeral, or as a Roman one, in that
 * order. The character checks repeat what the patterns accept, so a keyword or numeral added to a
 * pattern must also be added to them, or its lines are dropped before matching.
 */
#include "core/text/chapter_detector.h"

#include "core/util/text_util.h"

#include <QRegularExpression>

#include <array>

namespace parvel {

namespace {

// A numbered pattern has to capture its number in a group, since a match without one is passed
// over; a named pattern needs no group.
struct Pattern {
  ChapterKind kind;
  QRegularExpression re;
};

QString sp() {
  return QString::fromUtf16(text::kSpaceClass);
}
QString dot() {
  return QString::fromUtf16(text::kDotClass);
}

// What may follow a Korean or Chinese header: the end, or white space or one
// of the listed separators, then anything.
QString tail() {
  // Keeps a keyword from matching inside a longer word: "제3장 시작" passes because a space follows 장,
  // while "제3장면" fails because 면 is neither the end nor a listed separator.
  return QStringLiteral("(?:\\z|[") + QString::fromUtf16(text::kSpaceChars) +
         QStringLiteral(".:\\-~\u301C\u2013\u2014<\u3008\\[(\u3010]") + dot() + QStringLiteral("*)");
}

std::array<Pattern, 6> buildPatterns() {
  const QString s = sp();
  const QString spaceOrDot =
      QStringLiteral("[") + QString::fromUtf16(text::kSpaceChars) + QStringLiteral(".]");
  const auto cs = QRegularExpression::NoPatternOption;
  const auto ci = QRegularExpression::CaseInsensitiveOption;
  // The first entry that yields a result wins. The Latin patterns end their keyword or number with
  // \b, so "ch5" matches but "ch5a" does not.
  std::array<Pattern, 6> p = {{
      {ChapterKind::numbered,
       QRegularExpression(QStringLiteral("^제") + s +
                              QStringLiteral("*([0-9]{1,5}|[일이삼사오육륙칠팔구십백천영공]{1,10})") + s +
                              QStringLiteral("*(?:장|화|편|부|권|막|회|절)") + tail(),
                          cs)},
      {ChapterKind::numbered,
       QRegularExpression(
           QStringLiteral("^([0-9]{1,5})") + s + QStringLiteral("*(?:화|장|편|회|부)") + tail(), cs)},
      // A Roman numeral needs a separator after the keyword ("Child", "Epic"
      // are words, not chapters); digits may follow directly ("ch5").
      {ChapterKind::numbered,
       QRegularExpression(QStringLiteral("^(?:chapter|episode|part|ch|ep)(?:") + spaceOrDot +
                              QStringLiteral("*([0-9]{1,5})|") + spaceOrDot +
                              QStringLiteral("+([ivxlcdm]{1,10}))\\b") + dot() + QStringLiteral("*"),
                          ci)},
      {ChapterKind::numbered,
       QRegularExpression(QStringLiteral("^第") + s +
                              QStringLiteral("*([0-9]{1,5}|[一二三四五六七八九十百千零〇两壹貳參]{1,10})") +
                              s + QStringLiteral("*(?:章|回|话|話|节|節|卷|部|集|篇)") + tail(),
                          cs)},
      {ChapterKind::named,
       QRegularExpression(QStringLiteral("^(?:프롤로그|에필로그|서장|종장|막간|외전|번외편?|후기|작가") + s +
                              QStringLiteral("?후기)") + tail(),
                          cs)},
      {ChapterKind::named,
       QRegularExpression(
           QStringLiteral("^(?:prologue|epilogue|interlude|intro)\\b") + dot() + QStringLiteral("*"), ci)},
  }};
  // Compiles the expressions now, so the cost falls on building the table and not on the first
  // lines matched.
  for (auto &pat : p)
    pat.re.optimize();
  return p;
}

// Built on a thread's first call; the returned reference is good only while that thread lives.
const std::array<Pattern, 6> &patterns() {
  // Compiled regular expressions are kept per thread.
  thread_local const std::array<Pattern, 6> p = buildPatterns();
  return p;
}

// Every pattern starts with one of these; most lines are turned away here
// without running any expression.
bool canStartHeader(char16_t c) {
  if (c < 0x80) {
    if (c >= '0' && c <= '9')
      return true;
    // Setting bit 0x20 folds ASCII capitals to small letters ('C' 0x43 becomes 'c' 0x63), in step
    // with the caseless Latin patterns.
    switch (c | 0x20) {
    case 'c':
    case 'e':
    case 'p':
    case 'i':
      return true;
    default:
      return false;
    }
  }
  switch (c) {
  case u'제':
  case u'第':
  case u'프':
  case u'에':
  case u'서':
  case u'종':
  case u'막':
  case u'외':
  case u'번':
  case u'후':
  case u'작':
    return true;
  default:
    return false;
  }
}

bool isAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// What the patterns need right after their first character, checked without
// any expression: lines such as "제가 …" or "1990년 …" stop here.
bool mayBeHeader(QStringView t) {
  // Needs a non-empty view; the caller tests for that first.
  const char16_t c0 = t.front().unicode();
  auto afterSpaces = [&](qsizetype i) -> char16_t {
    while (i < t.size() && text::isEcmaSpace(t[i].unicode()))
      ++i;
    // Zero stands for the end of the line and equals none of the characters compared below.
    return i < t.size() ? t[i].unicode() : 0;
  };
  if (isAsciiDigit(c0)) {
    qsizetype i = 1;
    while (i < t.size() && isAsciiDigit(t[i].unicode()))
      ++i;
    // The patterns take at most five digits from the start of the line, so a longer run can never
    // reach its keyword.
    if (i > 5)
      return false;
    switch (afterSpaces(i)) {
    case u'화':
    case u'장':
    case u'편':
    case u'회':
    case u'부':
      return true;
    default:
      return false;
    }
  }
  if (t.size() < 2)
    return false;
  const char16_t c1 = t[1].unicode();
  if (c0 < 0x80) {
    if (c1 >= 0x80)
      return false;
    const char16_t a = c0 | 0x20, b = c1 | 0x20;
    // These pairs cover the Latin keywords: "ch" for chapter, "ep" for episode and epilogue, "pa"
    // for part, "pr" for prologue, "in" for interlude and intro.
    return (a == 'c' && b == 'h') || (a == 'e' && b == 'p') || (a == 'p' && (b == 'a' || b == 'r')) ||
           (a == 'i' && b == 'n');
  }
  switch (c0) {
  case u'제': {
    const char16_t n = afterSpaces(1);
    // The same numerals as in the pattern's character class; one missing here would hide its
    // headers. In "제 십이 장" the space is skipped and 십 is tested.
    return isAsciiDigit(n) || QStringView(u"일이삼사오육륙칠팔구십백천영공").contains(QChar(n));
  }
  case u'第': {
    const char16_t n = afterSpaces(1);
    return isAsciiDigit(n) || QStringView(u"一二三四五六七八九十百千零〇两壹貳參").contains(QChar(n));
  }
  case u'프':
    return c1 == u'롤';
  case u'에':
    return c1 == u'필';
  case u'서':
  case u'종':
    return c1 == u'장';
  case u'막':
    return c1 == u'간';
  case u'외':
    return c1 == u'전';
  case u'번':
    return c1 == u'외';
  case u'후':
    return c1 == u'기';
  case u'작':
    return c1 == u'가';
  default:
    return false;
  }
}

char16_t closingBracket(char16_t open) {
  switch (open) {
  case u'[':
    return u']';
  case u'<':
    return u'>';
  case u'\u3008':
    return u'\u3009';
  case u'(':
    return u')';
  case u'\u3010':
    return u'\u3011';
  case u'\u300C':
    return u'\u300D';
  default:
    return 0;
  }
}

// Removes the outermost pair only, and only when both ends fit: "[ 3화 ]" gives "3화", but "[3화] 끝"
// comes back unchanged. "[]" gives an empty view, which the caller has to expect.
QStringView unwrapView(QStringView t) {
  if (t.size() < 2)
    return t;
  const char16_t close = closingBracket(t.front().unicode());
  if (close && t.back().unicode() == close)
    return text::trimmedView(t.sliced(1, t.size() - 2));
  return t;
}

std::optional<qint64> parseDecimal(QStringView t) {
  // Eighteen digits stay below 10^18, which fits in qint64, so the sum below cannot overflow.
  if (t.isEmpty() || t.size() > 18)
    return std::nullopt;
  qint64 v = 0;
  for (QChar c : t) {
    if (c < u'0' || c > u'9')
      return std::nullopt;
    v = v * 10 + (c.unicode() - u'0');
  }
  return v;
}

// Returns -1 for a character that is no digit, because 0 is a real value here; cjkUnit can use 0
// for the same purpose.
int cjkDigit(char16_t c) {
  switch (c) {
  case u'零':
  case u'〇':
  case u'영':
  case u'공':
    return 0;
  case u'一':
  case u'壹':
  case u'일':
    return 1;
  case u'二':
  case u'貳':
  case u'两':
  case u'兩':
  case u'이':
    return 2;
  case u'三':
  case u'參':
  case u'삼':
    return 3;
  case u'四':
  case u'사':
    return 4;
  case u'五':
  case u'오':
    return 5;
  case u'六':
  case u'육':
  case u'륙':
    return 6;
  case u'七':
  case u'칠':
    return 7;
  case u'八':
  case u'팔':
    return 8;
  case u'九':
  case u'구':
    return 9;
  default:
    return -1;
  }
}

int cjkUnit(char16_t c) {
  switch (c) {
  case u'十':
  case u'십':
    return 10;
  case u'百':
  case u'백':
    return 100;
  case u'千':
  case u'천':
    return 1000;
  default:
    return 0;
  }
}

int romanValue(char16_t c) {
  switch (c | 0x20) {
  case 'i':
    return 1;
  case 'v':
    return 5;
  case 'x':
    return 10;
  case 'l':
    return 50;
  case 'c':
    return 100;
  case 'd':
    return 500;
  case 'm':
    return 1000;
  default:
    return 0;
  }
}

} // namespace

QString chapterKindName(ChapterKind kind) {
  return kind == ChapterKind::numbered ? QStringLiteral("ChapterKind.numbered")
                                       : QStringLiteral("ChapterKind.named");
}

QString ChapterHeader::toString() const {
  return QStringLiteral("ChapterHeader(") + (number ? QString::number(*number) : QStringLiteral("null")) +
         QStringLiteral(", \"") + title + QStringLiteral("\")");
}

namespace chapter {

QString unwrapBrackets(QStringView text) {
  return unwrapView(text).toString();
}

// Handles both ways of writing numbers. Plain digits build up by place, so 一二 is 12; a unit
// multiplies the digits before it and moves them to the sum, so 이십삼 goes 2, then 20, then 20 + 3 =
// 23. An unknown character rejects the whole text.
std::optional<qint64> parseCjkNumeral(QStringView text) {
  if (text.isEmpty())
    return std::nullopt;
  qint64 value = 0, sum = 0;
  for (QChar ch : text) {
    const char16_t c = ch.unicode();
    if (const int d = cjkDigit(c); d >= 0) {
      value = value * 10 + d;
    } else if (const int u = cjkUnit(c)) {
      // A unit with no digit before it counts once: 십오 is 10 + 5 = 15.
      sum += (value == 0 ? 1 : value) * u;
      value = 0;
    } else {
      return std::nullopt;
    }
    if (value > (qint64(1) << 58) || sum > (qint64(1) << 58))
      return std::nullopt; // beyond any header the patterns admit
  }
  // Digits after the last unit are still in value: 一百零五 ends with sum 100 and value 5, giving 105.
  return sum + value;
}

// Reads from right to left and subtracts a letter smaller than the largest seen so far: XIV is 5 -
// 1 + 10 = 14. The form is not checked, so IIX passes as 8.
std::optional<qint64> parseRomanNumeral(QStringView text) {
  qint64 total = 0;
  int largest = 0;
  if (text.size() > 1000)
    return std::nullopt;
  for (qsizetype i = text.size() - 1; i >= 0; --i) {
    const char16_t c = text[i].unicode();
    const int v = c < 0x80 ? romanValue(c) : 0;
    if (v == 0)
      return std::nullopt;
    if (v < largest) {
      total -= v;
    } else {
      total += v;
      largest = v;
    }
  }
  // Catches empty text, whose total stays 0, and odd forms such as IIIIIIV, which comes to -1.
  if (total < 1)
    return std::nullopt;
  return total;
}

} // namespace chapter

std::optional<ChapterHeader> matchChapterHeader(QStringView line) {
  const QStringView trimmed = text::trimmedView(line);
  // The length is in UTF-16 units and is taken before unwrapping, so enclosing brackets count
  // towards it.
  if (trimmed.isEmpty() || trimmed.size() > chapter::kMaxHeaderLength)
    return std::nullopt;
  const QStringView t = unwrapView(trimmed);
  // The emptiness test must come first, as both checks read the front character.
  if (t.isEmpty() || !canStartHeader(t.front().unicode()) || !mayBeHeader(t))
    return std::nullopt;

  for (const Pattern &p : patterns()) {
    const QRegularExpressionMatch m = p.re.match(t);
    if (!m.hasMatch())
      continue;
    if (p.kind == ChapterKind::named)
      return ChapterHeader{t.toString(), std::nullopt, ChapterKind::named};
    QStringView group;
    // The Latin pattern has one group for digits and one for Roman letters, and a match fills just
    // one: "chapter iv" leaves group 1 empty and puts "iv" in group 2.
    for (int g = 1; g <= p.re.captureCount() && group.isEmpty(); ++g)
      group = text::trimmedView(m.capturedView(g));
    if (group.isEmpty())
      continue;
    // The three readers accept different characters, so a failed one simply hands over to the
    // next: "iv" is refused twice and then read as 4.
    std::optional<qint64> n = parseDecimal(group);
    if (!n)
      n = chapter::parseCjkNumeral(group);
    if (!n)
      n = chapter::parseRomanNumeral(group);
    if (n)
      return ChapterHeader{t.toString(), n, ChapterKind::numbered};
  }
  return std::nullopt;
}

} // namespace parvel
