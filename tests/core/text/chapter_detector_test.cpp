/*
 * Runs lines of text through matchChapterHeader and compares the kind, number and title it returns
 * with what is expected, for Korean, English and Chinese headers. The table tests list Case rows
 * and hand each to check; the others call the matcher, the numeral parsers or the bracket helper
 * directly. Rows that must be refused stand beside similar ones that must match, so a pattern made
 * too loose is caught as well.
 */
#include "core/text/chapter_detector.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

struct Case {
  const char16_t *line;
  std::optional<qint64> number; // for numbered headers
  bool named = false;
  const char16_t *title = nullptr; // when it differs from the trimmed line
};

// ASSERT_EQ leaves only this function, so one failing row does not stop the caller's loop over the
// rest.
void check(const Case &c) {
  const QString line = QString::fromUtf16(c.line);
  const auto h = matchChapterHeader(line);
  // An optional tests true when it holds a value, whatever that value is, so a row expecting
  // chapter 0 still counts as a header.
  const bool header = c.number || c.named;
  ASSERT_EQ(h.has_value(), header) << line.toStdString();
  if (!h)
    return;
  EXPECT_EQ(h->kind, c.named ? ChapterKind::named : ChapterKind::numbered) << line.toStdString();
  EXPECT_EQ(h->number, c.named ? std::optional<qint64>() : c.number) << line.toStdString();
  // trimmed() does not strip U+FEFF, which Qt does not class as a space, so a row with that mark
  // at its edge has to spell out its title.
  const QString title = c.title ? QString::fromUtf16(c.title) : line.trimmed();
  EXPECT_EQ(h->title, title) << line.toStdString();
}

constexpr std::nullopt_t none = std::nullopt;

} // namespace

TEST(ChapterDetector, KoreanHeaders) {
  // Numerals with units add up, as 삼백이십일 is 3 × 100 + 2 × 10 + 1 = 321, while a run of bare digits
  // is read by position.
  const Case cases[] = {
      {u"제1화", 1},
      {u"제 12 장 - 시작", 12},
      {u"제십이화", 12},
      {u"제일화", 1},
      {u"제삼백이십일화", 321},
      {u"제0화", 0},
      {u"제00012화", 12},
      {u"제구구구구구구구구구구화", 9999999999}, // beyond 32 bits
      {u"1화", 1},
      {u"25화 (完)", 25},
      {u"1화입니다", none},
      {u"12장에서 본 것처럼", none},
      {u"제123456화", none}, // at most five digits
      {u"제 화", none},
      {u"  제3부  ", 3},
      {u"프롤로그", none, true},
      {u"작가 후기", none, true},
      {u"작가후기", none, true},
      {u"작가  후기", none},
      {u"번외편", none, true},
      {u"번외 3", none, true},
      {u"외전: 그 후", none, true},
      {u"프롤로그입니다", none},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(ChapterDetector, SeparatorsAfterTheKeyword) {
  for (const char16_t *sep : {u":", u".", u"-", u"~", u"\u301C", u"\u2013", u"\u2014", u"<", u"\u3008", u"[",
                              u"(", u"\u3010", u" ", u"\t"}) {
    const QString line = QStringLiteral("제7화") + QString::fromUtf16(sep) + QStringLiteral("부제");
    const auto h = matchChapterHeader(line);
    // Unlike a failure in check, this one ends the whole test, since the next line dereferences h.
    ASSERT_TRUE(h) << line.toStdString();
    EXPECT_EQ(h->number, 7);
  }
  for (const char16_t *sep : {u",", u"!", u"'", u"\u300C", u"a"})
    EXPECT_FALSE(
        matchChapterHeader(QStringLiteral("제7화") + QString::fromUtf16(sep) + QStringLiteral("부제")))
        << QString::fromUtf16(sep).toStdString();
}

// White space is the ECMAScript set: U+3000, U+00A0 and U+FEFF count; U+0085
// (Unicode white space, not ECMAScript's) does not.
TEST(ChapterDetector, EcmaScriptWhiteSpace) {
  const Case cases[] = {
      {u"제\u30001\u3000화", 1},
      {u"제1\u00A0화", 1},
      {u"제1\uFEFF화", 1},
      {u"1화\u3000시작", 1},
      {u"1화\uFEFF시작", 1},
      {u"1화\u00A0시작", 1},
      {u"1화\u0085시작", none},
      {u"제1\u0085화", none},
      {u"第\u3000三\u3000章", 3},
      {u"Chapter\u30004", 4},
      {u"Chapter\u00A0IV", 4},
      {u"Chapter\uFEFFIV", 4},
      {u"Chapter\u0085IV", none},
      {u"작가\u3000후기", none, true},
      {u"\u3000\uFEFF제2화\u00A0", 2, false, u"제2화"},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(ChapterDetector, EnglishHeaders) {
  // Digits may touch the keyword, as in Chapter12, but Chapterix is refused although ix alone
  // would read as 9. MCM is 1000 + (1000 - 100) = 1900.
  const Case cases[] = {
      {u"Chapter IV: The End", 4},
      {u"ch.5", 5},
      {u"EPISODE 10", 10},
      {u"Chapter 12abc", none},
      {u"chapter 0", 0},
      {u"Chapter12", 12},
      {u"ch5", 5},
      {u"Ch. V", 5},
      {u"chapter.iv", 4},
      {u"Part 2 - Winter", 2},
      {u"ep 3", 3},
      {u"CHAPTER MCM", 1900},
      // A Roman numeral needs a separator before it: these are words.
      {u"Child of the sea", none},
      {u"Epic", none},
      {u"Chapterix", none},
      {u"Partial results", none},
      {u"Chapter", none},
      {u"Prologue", none, true},
      {u"ePiLoGuE", none, true},
      {u"Interlude - rain", none, true},
      {u"intro", none, true},
      {u"Introduction", none},
      {u"Prologues", none},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(ChapterDetector, ChineseHeaders) {
  // 零 only fills the gap in 一百零八, which is 100 + 8. A title must be set off from the keyword: 第十二章
  // 风起 matches, but not without its space.
  const Case cases[] = {
      {u"第十二章 风起", 12},
      {u"第两百章", 200},
      {u"第12回", 12},
      {u"第一百零八話", 108},
      {u"第〇章", 0},
      {u"第三卷:归来", 3},
      {u"第三卷：归来", none}, // a full-width colon is no
                               // listed separator
      {u"第十二章风起", none},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(ChapterDetector, BracketsAndLengths) {
  // The pair must match and enclose the whole line: (1) 시작 opens with a bracket but does not end
  // with one.
  const Case cases[] = {
      {u"【제3화】", 3, false, u"제3화"},
      {u"「프롤로그」", none, true, u"프롤로그"},
      {u"[ Chapter 3 ]", 3, false, u"Chapter 3"},
      {u"< 제1화 >", 1, false, u"제1화"},
      {u"〈제1화〉", 1, false, u"제1화"},
      {u"(1) 시작", none},
      {u"[제1화>", none},
      {u"[[제1화]]", none}, // one pair only
      {u"()", none},
      {u"[]", none},
      {u"(", none},
      {u"", none},
      {u"   ", none},
  };
  for (const Case &c : cases)
    check(c);

  // At most 60 code units after trimming.
  const QString sixty = QStringLiteral("제1화 ") + QString(56, u'가');
  ASSERT_EQ(sixty.size(), 60);
  // This is 2 + 60 + 1 = 63 units before trimming, so it matches only if the limit is applied to
  // the trimmed line.
  EXPECT_TRUE(matchChapterHeader(QStringLiteral("  ") + sixty + QStringLiteral("\u3000")));
  EXPECT_FALSE(matchChapterHeader(sixty + u'가'));
}

TEST(ChapterDetector, TextForms) {
  EXPECT_EQ(matchChapterHeader(u"제12화")->toString(), QStringLiteral("ChapterHeader(12, \"제12화\")"));
  EXPECT_EQ(matchChapterHeader(u"프롤로그")->toString(), QStringLiteral("ChapterHeader(null, \"프롤로그\")"));
  EXPECT_EQ(chapterKindName(ChapterKind::numbered), "ChapterKind.numbered");
  EXPECT_EQ(chapterKindName(ChapterKind::named), "ChapterKind.named");
}

TEST(ChapterDetector, Numerals) {
  // A unit on its own stands for one of itself, so 천 is 1000. 영 gives the value 0, whereas an
  // empty text gives no value at all.
  const std::pair<const char16_t *, std::optional<qint64>> cjk[] = {
      {u"일이삼", 123}, {u"십이", 12}, {u"이십", 20}, {u"삼백이십일", 321}, {u"两百", 200},
      {u"十", 10},      {u"천", 1000}, {u"영", 0},    {u"", none},          {u"십x", none},
  };
  for (const auto &[text, want] : cjk)
    EXPECT_EQ(chapter::parseCjkNumeral(QString::fromUtf16(text)), want)
        << QString::fromUtf16(text).toStdString();
  // Repeats are not limited: ten m's add up to 10000. A foreign letter voids the whole numeral, so
  // ivz does not fall back to 4.
  const std::pair<const char *, std::optional<qint64>> roman[] = {
      {"iv", 4},  {"xii", 12},   {"mcm", 1900}, {"IX", 9}, {"mmmmmmmmmm", 10000},
      {"", none}, {"ivz", none}, {"12", none},
  };
  for (const auto &[text, want] : roman)
    EXPECT_EQ(chapter::parseRomanNumeral(QString::fromLatin1(text)), want) << text;
  EXPECT_EQ(chapter::unwrapBrackets(u"x"), "x");
  EXPECT_EQ(chapter::unwrapBrackets(u"( a )"), "a");
  EXPECT_EQ(chapter::unwrapBrackets(u"(a]"), "(a]");
}

// Lines turned away before any pattern runs, beside near twins that are headers.
TEST(ChapterDetector, LinesThatOnlyStartLikeAHeader) {
  // Sharing a first character is not enough: 서장 is a header and 서울의 밤 is not. Five digits may
  // stand apart from the keyword, while six are refused.
  const Case cases[] = {
      {u"제가 먼저 갈게요", none},
      {u"제대로 된 이야기", none},
      {u"제\u3000\u30003화", 3},
      {u"1990년 여름", none},
      {u"123456화", none},
      {u"12345 화", 12345},
      {u"3\t회", 3},
      {u"ch5", 5},
      {u"CHAPTER 7", 7},
      {u"Chase the wind", none},
      {u"Ep. 4", 4},
      {u"Epic tale", none},
      {u"Part II", 2},
      {u"Party time", none},
      {u"INTRO", none, true},
      {u"Prologue - Dawn", none, true},
      {u"Problem", none},
      {u"第 三 章", 3},
      {u"第一次见面", none},
      {u"에필로그", none, true},
      {u"에너지가 넘쳤다", none},
      {u"서장", none, true},
      {u"서울의 밤", none},
      {u"작가 후기", none, true},
      {u"작은 마을", none},
      {u"번외편", none, true},
      {u"번개가 쳤다", none},
  };
  for (const Case &c : cases)
    check(c);
}
