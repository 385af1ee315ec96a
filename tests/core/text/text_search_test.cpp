/*
 * Tests the text search, its lower-case table and the short previews cut around a match. The
 * search is compared with a plain reference that lower-cases whole copies and looks through them
 * from left to right, on random texts, across surrogate pairs and on a text long enough to be
 * searched in parts. Matches do not overlap, their offsets refer to the original text in UTF-16
 * units, and their number is capped with a flag for more. Random texts use fixed seeds, so
 * failures can be repeated.
 */
#include "core/text/text_search.h"
#include "core/util/cpus.h"
#include "core/util/text_util.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

using namespace parvel;

namespace {

std::vector<qint64> starts(const SearchResult &r) {
  std::vector<qint64> out;
  for (const SearchMatch &m : r.matches) {
    // Holds for searches ignoring case too, because lower-casing here keeps the number of units; a
    // match is as long as the query.
    EXPECT_EQ(m.end - m.start, r.query.size());
    out.push_back(m.start);
  }
  return out;
}

// What the search must equal: lower-case whole copies, then plain non-overlapping indexOf.
std::vector<qint64> reference(const QString &text, const QString &query, bool cs) {
  const QString t = cs ? text : text::lowerSimple(text);
  const QString q = cs ? query : text::lowerSimple(query);
  std::vector<qint64> out;
  // Going on after the whole match keeps matches from overlapping. The size test stops an empty
  // query, which would otherwise be found at the same place for ever.
  for (qsizetype k = t.indexOf(q); k >= 0 && q.size(); k = t.indexOf(q, k + q.size()))
    out.push_back(k);
  return out;
}

} // namespace

TEST(SearchText, FindsNonOverlappingMatches) {
  struct Case {
    const char16_t *text, *query;
    bool cs;
    std::vector<qint64> starts;
  } cases[] = {
      {u"AB ab Ab", u"ab", false, {0, 3, 6}},
      {u"AB ab Ab", u"ab", true, {3}},
      {u"AB ab Ab", u"AB", false, {0, 3, 6}},
      {u"aaaa", u"aa", true, {0, 2}},
      {u"aaaaa", u"aa", false, {0, 2}},
      {u"abc", u"abcd", true, {}},
      {u"xyab", u"ab", true, {2}},
      {u"a.b.c", u".", true, {1, 3}},
      {u"가나다 가나", u"가나", false, {0, 4}},
      {u"ΣΑΣ σας", u"σ", false, {0, 2, 4}}, // final sigma stays itself
      {u"KELVIN \u212A k", u"k", false, {0, 7, 9}},
      {u"Åå\u212B", u"å", false, {0, 1, 2}},
      // Lower-casing per code point keeps offsets: full lower-casing of İ would shift the second match.
      {u"İstanbul istanbul", u"istanbul", false, {0, 9}},
      {u"İstanbul istanbul", u"İSTANBUL", false, {0, 9}},
      {u"x\U00010400y\U00010428", u"\U00010428", false, {1, 4}},
      {u"x\U00010400y\U00010428", u"\U00010400", true, {1}},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf16(c.text), query = QString::fromUtf16(c.query);
    const SearchResult r = searchText(text, query, c.cs);
    EXPECT_EQ(starts(r), c.starts) << text.toStdString() << " / " << query.toStdString() << " cs=" << c.cs;
    // The result carries the query as it was typed, not its lower-cased form.
    EXPECT_EQ(r.query, query);
    EXPECT_EQ(r.caseSensitive, c.cs);
    EXPECT_FALSE(r.truncated);
  }
}

TEST(SearchText, EmptyQueryGivesTheEmptyResult) {
  // Case sensitivity is asked for but comes back false: an empty query gives a default result that
  // does not echo the arguments.
  const SearchResult r = searchText(u"abc", QString(), true);
  EXPECT_EQ(r.query, "");
  EXPECT_FALSE(r.caseSensitive);
  EXPECT_TRUE(r.matches.isEmpty());
  EXPECT_FALSE(r.truncated);
  EXPECT_TRUE(searchText(QStringView(), u"a"_qs, false).matches.isEmpty());
}

// The flag means that another match exists beyond the 2,000th, not merely that the cap was
// reached. With "xx", 4,001 units leave a single x over and the flag stays false; 4,002 units hold
// one more match and set it.
TEST(SearchText, StopsAtTheCapAndSaysWhetherMoreExist) {
  struct Case {
    qsizetype textLength;
    const char16_t *query;
    qsizetype matches;
    bool truncated;
  } cases[] = {
      {2000, u"x", 2000, false}, {2001, u"x", 2000, true},  {4001, u"xx", 2000, false},
      {4002, u"xx", 2000, true}, {1999, u"X", 1999, false}, {100000, u"xxx", 2000, true},
  };
  for (const auto &c : cases)
    for (const bool cs : {true, false}) {
      const QString query = QString::fromUtf16(c.query);
      // The text holds only lower-case x, so a case-sensitive X would find nothing and the checks
      // below need matches.
      if (cs && query == u"X")
        continue;
      const SearchResult r = searchText(QString(c.textLength, u'x'), query, cs);
      EXPECT_EQ(r.matches.size(), c.matches) << c.textLength << " " << query.toStdString();
      EXPECT_EQ(r.truncated, c.truncated) << c.textLength << " " << query.toStdString();
      ASSERT_FALSE(r.matches.isEmpty());
      // The matches stand back to back, so the last one's place also proves that none was skipped.
      EXPECT_EQ(r.matches.last(), (SearchMatch{(c.matches - 1) * query.size(), c.matches * query.size()}));
    }
}

TEST(SearchText, AgreesWithLowerCasedCopies) {
  // Units chosen to hit case pairs, three-way folds, Hangul and surrogate pairs.
  const QStringList alphabet{
      u"a"_qs,  u"A"_qs,  u"b"_qs, u"k"_qs, u"K"_qs, u"\u212A"_qs,     u"İ"_qs,          u"i"_qs,
      u"가"_qs, u"\n"_qs, u" "_qs, u"Σ"_qs, u"σ"_qs, u"\U00010400"_qs, u"\U00010428"_qs, u"\U0001F600"_qs};
  QRandomGenerator rng(20240611);
  auto randomText = [&](int units) {
    QString s;
    while (s.size() < units)
      s += alphabet[rng.bounded(alphabet.size())];
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    const QString text = randomText(int(rng.bounded(1, 300)));
    QString query;
    // A query drawn on its own often finds nothing. The other two rounds in three cut it from the
    // text, so it occurs at least once, and the cut may leave half a surrogate pair at either end.
    if (round % 3 == 0) {
      query = randomText(int(rng.bounded(1, 6)));
    } else {
      const qsizetype a = rng.bounded(text.size()), len = rng.bounded(1, 20);
      query = text.mid(a, len);
    }
    for (const bool cs : {true, false})
      ASSERT_EQ(starts(searchText(text, query, cs)), reference(text, query, cs))
          << "round " << round << " cs=" << cs << " query " << query.toStdString();
  }
}

TEST(SearchText, SurrogateQueryAcrossLoweringWindows) {
  // Pairs straddling every window boundary of the lowered copy must still fold as one character.
  QString text;
  for (int i = 0; i < 3; ++i)
    text += QString((1 << 16) - 1 - i, u'a') + QString::fromUtf16(u"\U00010400b");
  const std::vector<qint64> expected = reference(text, QString::fromUtf16(u"\U00010428b"), false);
  // Without this check a reference that found nothing would agree with a search that found
  // nothing.
  ASSERT_EQ(expected.size(), 3u);
  // The query's case differs from the text's in both characters, so the match needs the pair
  // folded as one character and the letter after it folded too.
  EXPECT_EQ(starts(searchText(text, QString::fromUtf16(u"\U00010428B"), false)), expected);
  EXPECT_EQ(starts(searchText(text, QString::fromUtf16(u"a\U00010400"), false)),
            reference(text, QString::fromUtf16(u"a\U00010428"), false));
}

// A long text is searched in parts at once; where a chain of overlapping
// candidates crosses from one part into the next, the answer is still the
// left-to-right one.
TEST(SearchText, LongTextsSearchedInPartsAgreeWithTheReference) {
  const qsizetype n = qsizetype(5) << 20;
  // The runs below are laid at n * i / parts, where the text is expected to be cut. With one
  // usable CPU there is a single part and no such run.
  const int parts = std::min(usableCpus(), 64);
  QRandomGenerator rng(7);
  QString text(n, u'b');
  for (qsizetype i = 0; i < n; i += 1 + rng.bounded(40))
    text[i] = u"bcd가"[rng.bounded(4)];
  // Runs of a's across every place the text is cut, and a few elsewhere.
  for (int i = 1; i < parts; ++i) {
    const qsizetype cut = n * i / parts;
    // Each run starts one to four units before the cut and goes on nine units from it. For "aaa" a
    // run from cut - 1 matches there and at cut + 2, while a part starting afresh at the cut would
    // find cut and cut + 3.
    for (qsizetype k = cut - 1 - rng.bounded(4); k < cut + 9; ++k)
      text[k] = rng.bounded(2) ? u'a' : u'A';
  }
  for (int i = 0; i < 200; ++i) {
    const qsizetype at = rng.bounded(n - 20);
    // The bound is drawn again at every step, so a run has at least 3 and at most 14 units;
    // stopping 20 units short of the end keeps it inside the text.
    for (qsizetype k = at; k < at + 3 + rng.bounded(12); ++k)
      text[k] = u'a';
  }
  struct Case {
    const char16_t *query;
    bool cs;
  } cases[] = {{u"aaa", true}, {u"aaa", false}, {u"aA", false}, {u"a", true}, {u"b", true}, {u"가", false}};
  for (const Case &c : cases) {
    const QString query = QString::fromUtf16(c.query);
    const SearchResult r = searchText(text, query, c.cs);
    std::vector<qint64> expected = reference(text, query, c.cs);
    // The reference has no cap, so whether more exist is noted before its list is shortened to
    // what the search may return.
    const bool more = expected.size() > size_t(kSearchMatchCap);
    if (more)
      expected.resize(size_t(kSearchMatchCap));
    EXPECT_EQ(starts(r), expected) << query.toStdString() << " cs=" << c.cs;
    EXPECT_EQ(r.truncated, more) << query.toStdString() << " cs=" << c.cs;
  }
}

TEST(LowerSimpleTable, MatchesTheSimpleMappingOfEveryUnit) {
  const char16_t *table = text::lowerSimpleTable();
  for (UChar32 c = 0; c < 0x10000; ++c) {
    const UChar32 l = u_tolower(c);
    // An entry holds a single unit, so a mapping beyond 0xFFFF would leave the unit as it is.
    ASSERT_EQ(table[c], l <= 0xFFFF ? char16_t(l) : char16_t(c)) << c;
    // Half a pair is not a character on its own, so only the table entry is checked for
    // surrogates.
    if (!QChar::isSurrogate(char32_t(c))) {
      ASSERT_EQ(text::lowerSimple(QString(QChar(char16_t(c))))[0].unicode(), table[c]) << c;
    }
  }
}

TEST(SearchPreview, CutsFortyUnitsEitherSide) {
  QString text;
  for (int i = 0; i < 100; ++i)
    text += QChar(u'0' + i % 10);
  // Dots appear only where text was left out. A match at 40 has exactly 40 units before it and
  // needs none; at 41 one unit is cut off and the dots come. Likewise a match ending at 60 of 100
  // reaches the end without dots.
  struct Case {
    qint64 start, end;
    bool leadingDots, trailingDots;
    qsizetype beforeUnits, afterUnits;
  } cases[] = {
      {10, 12, false, true, 10, 40}, {40, 41, false, true, 40, 40}, {41, 42, true, true, 40, 40},
      {55, 60, true, false, 40, 40}, {58, 60, true, false, 40, 40}, {90, 95, true, false, 40, 5},
      {0, 100, false, false, 0, 0},  {0, 0, false, true, 0, 40},
  };
  for (const auto &c : cases) {
    const SearchPreview p = searchPreview(text, {c.start, c.end});
    const QString dots = QStringLiteral("…");
    EXPECT_EQ(p.before, (c.leadingDots ? dots : QString()) + text.mid(c.start - c.beforeUnits, c.beforeUnits))
        << c.start;
    EXPECT_EQ(p.match, text.mid(c.start, c.end - c.start));
    EXPECT_EQ(p.after, text.mid(c.end, c.afterUnits) + (c.trailingDots ? dots : QString())) << c.start;
  }
}

TEST(SearchPreview, ShowsLineFeedsAsSpacesAndKeepsPairsWhole) {
  EXPECT_EQ(searchPreview(u"a\nb\nc", {2, 3}), (SearchPreview{"a ", "b", " c"}));
  // The match itself is a line feed here and is shown as a space too.
  EXPECT_EQ(searchPreview(u"a\nb", {1, 2}), (SearchPreview{"a", " ", "b"}));

  const QString pairs = QString::fromUtf16(u"\U0001F600").repeated(25); // 50 units, pairs from even offsets
  const QString tail = pairs + u"xx"_qs;
  // 51 - 40 = 11 is the low half of the pair at 10, so the start moves on to 12 and 39 units
  // remain.
  const SearchPreview p = searchPreview(tail, {51, 52}); // 40 back lands on a low half
  EXPECT_EQ(p.before, u"…"_qs + tail.mid(12, 39));
  EXPECT_EQ(p.after, "");
  const QString head = u"xy"_qs + pairs;
  // 1 + 40 = 41 would end between the halves at 40 and 41, so the end moves back to 40 and again
  // 39 units remain.
  const SearchPreview q = searchPreview(head, {0, 1}); // 40 on lands on a low half
  EXPECT_EQ(q.before, "");
  EXPECT_EQ(q.after, head.mid(1, 39) + u"…"_qs);

  // Offsets from another text are clamped, never read out of range.
  EXPECT_EQ(searchPreview(u"abc", {2, 90}), (SearchPreview{"ab", "c", ""}));
  EXPECT_EQ(searchPreview(u"abc", {-5, 1}), (SearchPreview{"", "a", "bc"}));
}
