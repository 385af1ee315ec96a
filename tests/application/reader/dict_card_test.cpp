/*
 * Pins down how dictionary text becomes card lines. A table runs dictLine over sample lines and
 * checks the style, tag and text it returns; the second test checks how dictSectionLines joins a
 * section's lines, cuts the result by length and splits it again.
 */
#include "application/reader/dict_card.h"

#include <gtest/gtest.h>

using namespace parvel;

// Several rows would fit more than one style, so they fix the precedence: "[IPA] /ɹʌn/" is tagged
// although it holds a slashed pronunciation, and "IPA: ɹʌn" without brackets is a pronunciation.
// "Pronunciations" stays other, which shows that a longer word with the same beginning does not
// count.
TEST(DictCard, EachLineTakesTheFirstStyleThatFits) {
  struct Case {
    QString line;
    DictLineKind kind;
    QString tag, text;
  } cases[] = {
      {QStringLiteral("   "), DictLineKind::gap, {}, {}},
      {QStringLiteral(" [명사]  땅 가까이 떠 있는 물방울 "), DictLineKind::tagged, QStringLiteral("명사"),
       QStringLiteral("땅 가까이 떠 있는 물방울")},
      {QStringLiteral("[IPA] /ɹʌn/"), DictLineKind::tagged, QStringLiteral("IPA"), QStringLiteral("/ɹʌn/")},
      {QStringLiteral("IPA: ɹʌn"), DictLineKind::pronunciation, {}, QStringLiteral("IPA: ɹʌn")},
      {QStringLiteral("발음: [안ː개]"), DictLineKind::pronunciation, {}, QStringLiteral("발음: [안ː개]")},
      {QStringLiteral("拼音：wù"), DictLineKind::pronunciation, {}, QStringLiteral("拼音：wù")},
      {QStringLiteral("run /ɹʌn/ verb"), DictLineKind::pronunciation, {}, QStringLiteral("run /ɹʌn/ verb")},
      {QStringLiteral("Pronunciation (US)"),
       DictLineKind::pronunciation,
       {},
       QStringLiteral("Pronunciation (US)")},
      {QStringLiteral("Pronunciations"), DictLineKind::other, {}, QStringLiteral("Pronunciations")},
      {QStringLiteral("1. To move swiftly."), DictLineKind::sense, {}, QStringLiteral("1. To move swiftly.")},
      {QStringLiteral("12) 달리다"), DictLineKind::sense, {}, QStringLiteral("12) 달리다")},
      {QStringLiteral("· To flow."), DictLineKind::sense, {}, QStringLiteral("· To flow.")},
      {QStringLiteral("● 흐르다"), DictLineKind::sense, {}, QStringLiteral("● 흐르다")},
      {QStringLiteral("- a dash"), DictLineKind::sense, {}, QStringLiteral("- a dash")},
      {QStringLiteral("자욱한 안개 속을 걸었다."),
       DictLineKind::other,
       {},
       QStringLiteral("자욱한 안개 속을 걸었다.")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const DictLine l = dictLine(c.line);
    // Compared as int so that a failure prints readable numbers.
    EXPECT_EQ(int(l.kind), int(c.kind));
    EXPECT_EQ(l.tag, c.tag);
    EXPECT_EQ(l.text, c.text);
  }
}

TEST(DictCard, ASectionIsCutAtSixHundredUnitsAndSplitAgain) {
  const QString first(400, u'가');
  const QString second(299, u'b');
  const DictSection longOne{QStringLiteral("명사"), {first, second}};
  // 400 + 1 + 299 = 700 units: the first 600 and an ellipsis, still two lines.
  const QStringList lines = dictSectionLines(longOne);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], first);
  // The cut leaves 600 - 400 - 1 = 199 units for the second line. The ellipsis comes on top of the
  // 600.
  EXPECT_EQ(lines[1], QString(199, u'b') + QStringLiteral("…"));
  // An empty line in the middle must survive joining and splitting.
  const DictSection shortOne{QString(), {QStringLiteral("a"), QString(), QStringLiteral("b")}};
  EXPECT_EQ(dictSectionLines(shortOne), (QStringList{"a", "", "b"}));
  // Exactly 600 units is still within the limit: no cut and no ellipsis.
  const DictSection exact{QString(), {QString(600, u'x')}};
  EXPECT_EQ(dictSectionLines(exact), QStringList{QString(600, u'x')});
}
