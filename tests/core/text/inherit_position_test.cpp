/*
 * Tests how a position in an old text is carried over to a new one. inheritPosition finds the old
 * chapter holding the offset, pairs it with a new chapter by number or, for a title without one,
 * by the title itself, and goes the same fraction of the way into it. Where no pair is found, it
 * scales the offset by the two text lengths instead.
 */
#include "core/text/inherit_position.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace Qt::StringLiterals;

namespace {

using Chapters = QList<ChapterEntry>;

const Chapters kOld{{1000, u"제3화"_s}, {2000, u"제4화"_s}};

} // namespace

TEST(InheritPosition, CarriesOverByChapter) {
  // In the first row 1500 lies halfway from 1000 to 2000, and halfway from 5000 to 7000 is 6000.
  // An old chapter of zero length must give a fraction of 0, not a division by zero. In the last
  // row 1 of 8 is 12.5 percent, which becomes 13.
  const struct {
    const char *name;
    Chapters newChapters;
    qint64 newLength;
    Chapters oldChapters;
    qint64 oldLength, oldOffset;
    // The title is the new chapter's own, and pct counts within that chapter, not within the whole
    // text.
    InheritResult expected;
  } cases[] = {
      // clang-format off
      {"episode numbers match though titles differ", {{5000, u"3화 시작"_s}, {7000, u"4화"_s}}, 9000, kOld, 3000, 1500, {6000, u"3화 시작"_s, 50}},
      {"the last old chapter runs to the old length", {{10, u"제3화"_s}, {20, u"제4화"_s}}, 120, kOld, 3000, 2250, {45, u"제4화"_s, 25}},
      {"the last new chapter runs to the new length", {{0, u"1화"_s}, {100, u"4화"_s}}, 300, kOld, 3000, 2500, {200, u"4화"_s, 50}},
      {"a title without a number matches exactly", {{0, u"서문"_s}, {40, u"프롤로그"_s}}, 140, {{0, u"프롤로그"_s}, {100, u"제1화"_s}}, 200, 25, {65, u"프롤로그"_s, 25}},
      {"numbers compare as real numbers", {{0, u"1화"_s}, {50, u"03화"_s}}, 100, {{0, u"제3화"_s}}, 10, 5, {75, u"03화"_s, 50}},
      {"the first of several matching chapters", {{0, u"3화"_s}, {10, u"3화"_s}}, 20, kOld, 3000, 1000, {0, u"3화"_s, 0}},
      {"past the old length: frac 1, end of the matched chapter", {{5000, u"3화"_s}, {7000, u"4화"_s}}, 9000, kOld, 3000, 3500, {9000, u"4화"_s, 100}},
      {"of two old chapters at one offset the later is taken", {{0, u"제1화"_s}, {50, u"제2화"_s}}, 100, {{0, u"제1화"_s}, {0, u"제2화"_s}}, 10, 5, {75, u"제2화"_s, 50}},
      {"the last old chapter starts at the old length: frac 0", {{0, u"제1화"_s}, {50, u"제2화"_s}}, 100, {{0, u"제1화"_s}, {10, u"제2화"_s}}, 10, 10, {50, u"제2화"_s, 0}},
      {"halves round away from zero", {{0, u"1화"_s}}, 3, {{0, u"1화"_s}}, 2, 1, {2, u"1화"_s, 50}},
      {"offset and pct halves both round up", {{0, u"1화"_s}}, 4, {{0, u"1화"_s}}, 8, 1, {1, u"1화"_s, 13}},
      // clang-format on
  };
  for (const auto &c : cases)
    EXPECT_EQ(inheritPosition(c.newChapters, c.newLength, c.oldChapters, c.oldLength, c.oldOffset),
              c.expected)
        << c.name;
}

TEST(InheritPosition, FallsBackToTheWholeText) {
  // The expected offset is oldOffset × newLength / oldLength, rounded and kept within 0 and
  // newLength: 1500 × 100 / 4000 = 37.5 becomes 38.
  const struct {
    const char *name;
    Chapters newChapters;
    qint64 newLength;
    Chapters oldChapters;
    qint64 oldLength, oldOffset;
    qint64 expectedOffset;
  } cases[] = {
      // clang-format off
      {"before the first old chapter", {{0, u"제3화"_s}}, 100, kOld, 4000, 500, 13},
      {"no old chapters", {{0, u"제3화"_s}}, 100, {}, 4000, 1000, 25},
      {"no new chapters", {}, 100, kOld, 4000, 1500, 38},
      {"no matching chapter", {{0, u"제7화"_s}, {50, u"에필로그"_s}}, 100, kOld, 4000, 1500, 38},
      {"an old length of 0", {}, 100, {}, 0, 50, 0},
      {"an old length below 0", {}, 100, {}, -5, 50, 0},
      {"a half rounds away from zero", {}, 3, {}, 2, 1, 2},
      {"past the old length clamps to the new length", {}, 100, {}, 10, 50, 100},
      {"a negative old offset clamps to 0", {}, 100, {}, 10, -5, 0},
      {"an empty new text", {}, 0, {}, 10, 5, 0},
      // clang-format on
  };
  for (const auto &c : cases) {
    const InheritResult r =
        inheritPosition(c.newChapters, c.newLength, c.oldChapters, c.oldLength, c.oldOffset);
    // Without a matched chapter there is no title, and pct stays 0 even when the offset does not.
    EXPECT_EQ(r, (InheritResult{c.expectedOffset, std::nullopt, 0})) << c.name;
  }
}

TEST(InheritPosition, NeverLeavesTheNewText) {
  // New chapters out of order (as a stored list may be) still give an offset inside the text.
  const Chapters newChapters{{80, u"3화"_s}, {20, u"4화"_s}, {500, u"5화"_s}};
  // The values fall on and just before the old boundaries, and past the end. At 2999 the new 4화
  // would run from 20 to the next entry at 500, so an unclamped result would be about 500 in a
  // text of 100.
  for (qint64 off : {0, 999, 1000, 1500, 1999, 2000, 2999, 3000, 5000}) {
    const InheritResult r = inheritPosition(newChapters, 100, kOld, 3000, off);
    EXPECT_GE(r.offset, 0) << off;
    EXPECT_LE(r.offset, 100) << off;
    EXPECT_GE(r.pct, 0) << off;
    EXPECT_LE(r.pct, 100) << off;
  }
}
