/*
 * Checks the plain functions behind search and page jump without opening a window: the count line,
 * the percentage, the highlight colour, and the parsing and filtering of page numbers. Most cases
 * sit in tables of input and expected output, so a new edge case is one more row.
 */
#include "application/reader/search_jump.h"

#include <gtest/gtest.h>

namespace parvel {
namespace {

SearchResult resultOf(qsizetype n, bool truncated) {
  SearchResult r;
  r.query = QStringLiteral("a");
  // Match i covers 2i up to but not including 2i + 1, so the ranges are one character long and
  // never touch.
  for (qsizetype i = 0; i < n; ++i)
    r.matches.append({i * 2, i * 2 + 1});
  r.truncated = truncated;
  return r;
}

TEST(SearchJumpLogic, CountLineSaysWhenOnlyTheFirstAreShown) {
  EXPECT_EQ(searchCountLine(resultOf(2000, true)), QStringLiteral("2000건 이상 (상위만 표시)"));
  EXPECT_EQ(searchCountLine(resultOf(2000, false)), QStringLiteral("2000건"));
  EXPECT_EQ(searchCountLine(resultOf(0, false)), QStringLiteral("0건"));
}

TEST(SearchJumpLogic, PercentIsRoundedToAWholeNumber) {
  struct Case {
    qint64 start, length;
    const char *shown;
  };
  // Halves round up: 1 of 200 is 0.5 and shows 1%. Likewise 999 of 1000 is 99.9 and shows 100%
  // before the end is reached.
  const Case cases[] = {{0, 100, "0%"}, {50, 200, "25%"},    {1, 3, "33%"},
                        {2, 3, "67%"},  {999, 1000, "100%"}, {1, 200, "1%"}};
  for (const Case &c : cases)
    EXPECT_EQ(searchMatchPercent(c.start, c.length), QString::fromLatin1(c.shown))
        << c.start << "/" << c.length;
}

TEST(SearchJumpLogic, MatchBackgroundPerTheme) {
  EXPECT_EQ(searchMatchBackground(ReaderThemeKind::light), 0x66FFD54Fu);
  EXPECT_EQ(searchMatchBackground(ReaderThemeKind::sepia), 0x66FFB300u);
  for (ReaderThemeKind k : {ReaderThemeKind::dark, ReaderThemeKind::amoledBlack, ReaderThemeKind::custom})
    EXPECT_EQ(searchMatchBackground(k), 0x59FFC107u);
}

TEST(SearchJumpLogic, PageNumberMustBeAWholeNumberInRange) {
  struct Case {
    const char *typed;
    qint64 total;
    std::optional<qint64> page;
  };
  // Outer spaces and leading zeros are accepted, signs and decimals are not. The long run of nines
  // does not fit in a qint64 and must give no page instead of a wrapped one.
  const Case cases[] = {
      {"1", 1, 1},
      {"0", 1, std::nullopt},
      {"000", 1, std::nullopt},
      {"", 1, std::nullopt},
      {"2", 1, std::nullopt},
      {"007", 10, 7},
      {" 7 ", 10, 7},
      {"10", 10, 10},
      {"11", 10, std::nullopt},
      {"99999999999999999999999", 10, std::nullopt},
      {"-3", 10, std::nullopt},
      {"+3", 10, std::nullopt},
      {"3.0", 10, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parsePageNumber(QString::fromLatin1(c.typed), c.total), c.page) << c.typed << " of " << c.total;
}

TEST(SearchJumpLogic, OnlyDigitsAreKept) {
  EXPECT_EQ(pageDigitsOnly(QStringLiteral("1a2 3-")), QStringLiteral("123"));
  EXPECT_EQ(pageDigitsOnly(QStringLiteral("abc")), QString());
  // Other scripts' digits are not page digits.
  EXPECT_EQ(pageDigitsOnly(QStringLiteral("4\u0663")), QStringLiteral("4"));
  EXPECT_EQ(pageRangeError(12), QStringLiteral("1 ~ 12 사이의 쪽 번호를 입력해 주세요"));
}

} // namespace
} // namespace parvel
