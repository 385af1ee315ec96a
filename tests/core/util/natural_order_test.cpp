#include "core/util/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace parvel;
using namespace Qt::StringLiterals;

namespace {

int sign(int v) {
  return (v > 0) - (v < 0);
}

using Compare = int (*)(QStringView, QStringView);

// a must sort before b, whichever side it is passed on.
void expectBefore(Compare cmp, QStringView a, QStringView b) {
  EXPECT_LT(cmp(a, b), 0) << a.toString().toStdString() << " vs " << b.toString().toStdString();
  EXPECT_GT(cmp(b, a), 0) << b.toString().toStdString() << " vs " << a.toString().toStdString();
}

struct Pair {
  QStringView first, second;
};

} // namespace

TEST(NaturalCompare, OrdersPairs) {
  const Pair cases[] = {
      {u"2.txt", u"10.txt"},
      {u"a2", u"a10"},
      {u"A", u"a"}, // same letters: capitals first
      {u"a", u"b"},
      {u"A", u"b"},
      {u"ab", u"abc"}, // a prefix first
      {u"", u"a"},
      {u"1", u"a"}, // a digit before any other character
      {u"x1", u"x_"},
      {u"x1", u"x "},
      {u"file1", u"file01"}, // equal values: fewer leading zeros first
      {u"file01", u"file001"},
      {u"file0", u"file00"},
      {u"file001", u"file2"},
      {u"v00000000000000000000000000000000000000001", u"v2"},
      {u"18446744073709551616", u"18446744073709551617"}, // beyond 64 bits
      {u"Ä", u"ä"},                                       // only ASCII capitals fold
      {u"Z", u"Ä"},
      {u"abc", u"abç"},
      {u"제2화", u"제10화"},
      {u"가1", u"나1"},
      {u"page 9 end", u"page 10"},
      {u"a1b2", u"a1b10"},
      {u"\U0001F600", u"\U0001F601"},
  };
  for (const auto &c : cases)
    expectBefore(naturalCompare, c.first, c.second);
}

TEST(NaturalCompare, LongDigitRuns) {
  const QString n29 = QString(29, u'9'), n30 = QString(30, u'9');
  expectBefore(naturalCompare, QString("x" + n29), QString("x" + n30));
  expectBefore(naturalCompare, QString("x" + n30 + "8"), QString("x" + n30 + "9"));
  expectBefore(naturalCompare, QString("x1" + QString(29, u'0')),
               QString("x" + n30)); // same length, by digits
  expectBefore(naturalCompare, QString(40, u'1') + "a", QString(40, u'1') + "b");
  expectBefore(naturalCompare, QString("0" + n30), QString("00" + n30));
}

TEST(NaturalCompare, TiesOnlyForIdenticalStrings) {
  for (QStringView s : {u"", u"a", u"a01b", u"10", u"Ab"})
    EXPECT_EQ(naturalCompare(s, s), 0) << s.toString().toStdString();
  EXPECT_NE(naturalCompare(u"ABC", u"abc"), 0);
  EXPECT_NE(naturalCompare(u"a1", u"a01"), 0);
}

TEST(NaturalCompare, SortsAListConsistently) {
  QStringList names{"Vol 10.zip", "vol 2.zip",   "Vol 1", "cover.jpg", "Vol 2.zip",
                    "Extras",     "vol 002.zip", "10",    "9"};
  std::sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return naturalCompare(a, b) < 0; });
  EXPECT_EQ(names, (QStringList{"9", "10", "cover.jpg", "Extras", "Vol 1", "Vol 2.zip", "vol 2.zip",
                                "vol 002.zip", "Vol 10.zip"}));
  for (const QString &a : names)
    for (const QString &b : names)
      EXPECT_EQ(sign(naturalCompare(a, b)), -sign(naturalCompare(b, a)))
          << a.toStdString() << " " << b.toStdString();
}

// The sort key orders every pair as naturalCompare does: keys first, code
// units when the keys tie. Checked on the pair table above, on names built
// from the pieces that make the walk turn (digit runs with and without
// leading zeros, capitals, characters around the key's byte escapes,
// surrogates), and on every pair of a large set of such names.
namespace {
int keyCompare(QStringView a, QStringView b) {
  QByteArray ka, kb;
  appendNaturalSortKey(a, ka);
  appendNaturalSortKey(b, kb);
  const int r = compareNaturalSortKeys(ka, kb);
  return r != 0 ? r : a.compare(b, Qt::CaseSensitive);
}
} // namespace

TEST(NaturalSortKey, OrdersEveryPairAsNaturalCompare) {
  const QStringList pieces = {u"0"_s,
                              u"00"_s,
                              u"7"_s,
                              u"007"_s,
                              u"10"_s,
                              u"9"_s,
                              QString(300, u'1'),
                              QString(300, u'0') + u"1"_s,
                              u"a"_s,
                              u"A"_s,
                              u"b"_s,
                              u"_"_s,
                              u" "_s,
                              u"."_s,
                              u"\x01"_s,
                              u"\u00ff"_s,
                              u"\u0100"_s,
                              u"\uac00"_s,
                              u"\ufcff"_s,
                              u"\ufd00"_s,
                              u"\uff01"_s,
                              u"\uffff"_s,
                              u"\U0001F600"_s,
                              u"제"_s,
                              u"화"_s};
  QStringList names = {QString()};
  for (const QString &p : pieces)
    names.append(p);
  // Two and three pieces in a row, chosen in a fixed pseudo-random walk.
  quint32 seed = 12345;
  const auto next = [&seed, &pieces] {
    seed = seed * 1103515245u + 12345u;
    return pieces[int((seed >> 8) % quint32(pieces.size()))];
  };
  for (int i = 0; i < 400; ++i)
    names.append(next() + next() + (i % 2 ? next() : QString()));
  for (const QString &a : names)
    for (const QString &b : names)
      ASSERT_EQ(sign(keyCompare(a, b)), sign(naturalCompare(a, b)))
          << a.toStdString() << " vs " << b.toStdString();
  const Pair cases[] = {{u"2.txt", u"10.txt"},
                        {u"A", u"a"},
                        {u"ab", u"abc"},
                        {u"", u"a"},
                        {u"1", u"a"},
                        {u"x1", u"x_"},
                        {u"file1", u"file01"},
                        {u"file0", u"file00"},
                        {u"Ä", u"ä"},
                        {u"Z", u"Ä"},
                        {u"제2화", u"제10화"},
                        {u"a1b2", u"a1b10"},
                        {u"\U0001F600", u"\U0001F601"},
                        {u"v00000000000000000000000000000000000000001", u"v2"}};
  for (const auto &c : cases)
    expectBefore(keyCompare, c.first, c.second);
}

TEST(EpisodeStartNumber, ReadsNumbers) {
  const struct {
    QStringView name;
    std::optional<double> number;
  } cases[] = {
      {u"제12화.txt", 12},
      {u"12-15화.txt", 12},
      {u"12 ~ 15.txt", 12},
      {u"1.5-2.txt", 1.5},
      {u"Episode.3.5 extra.txt", 3.5},
      {u"EPISODE 4.txt", 4},
      {u"ep 7 final.txt", 7},
      {u"Ep.8.txt", 8},
      {u"Ep.8", std::nullopt}, // ".8" is taken for the extension
      {u"vol2_03.txt", 2},
      {u"prologue.txt", std::nullopt},
      {u"vol1.5", 1}, // the last dot cuts an "extension"
      {u".5", 5},     // a leading dot is not one
      {u"제\u3000 7 화", 7},
      {u"외전 3화 (수정) 10.txt", 3},
      {u"시즌2 제5화.txt", 5},   // the episode mark wins over the first number
      {u"١٢.txt", std::nullopt}, // ASCII digits only
      {u"", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(episodeStartNumber(c.name), c.number) << c.name.toString().toStdString();
}

TEST(EpisodeStartNumber, HugeRunsStayNumbers) {
  const auto n = episodeStartNumber(QString(400, u'9') + ".txt");
  ASSERT_TRUE(n);
  EXPECT_TRUE(std::isinf(*n));
  EXPECT_EQ(episodeStartNumber(QString(30, u'0') + "42"), 42.0);
}

TEST(EpisodeCompare, OrdersPairs) {
  const Pair cases[] = {
      {u"제2화 (수정).txt", u"제10화.txt"},
      {u"3화 상", u"3화 하"},           // same number: natural order
      {u"1-10 extra.txt", u"ep 9.txt"}, // a range counts by its start
      {u"b 2.txt", u"a 10.txt"},        // the number wins over the letters
      {u"prologue.txt", u"zeta.txt"},   // neither has a number
      {u"1.txt", u"chapter.txt"},       // only one has a number: natural order
      {u"Vol 2.zip", u"Vol 10.zip"},
      {u"ep3", u"ep03"}, // equal numbers: natural order
  };
  for (const auto &c : cases)
    expectBefore(episodeCompare, c.first, c.second);
  EXPECT_EQ(episodeCompare(u"3화", u"3화"), 0);
}

TEST(ApplyManualOrder, PutsSavedNamesFirst) {
  const struct {
    QStringList items, saved, expected;
  } cases[] = {
      {{"a", "b", "c", "d"}, {"c", "x", "a", "c"}, {"c", "a", "b", "d"}},
      {{"a", "b"}, {}, {"a", "b"}},
      {{"a", "b"}, {"x", "y"}, {"a", "b"}},
      {{"a", "b", "a", "c", "c"}, {"a"}, {"a", "b", "c", "c"}}, // placed once; unplaced keep duplicates
      {{}, {"a"}, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(applyManualOrder(c.items, c.saved), c.expected) << ::testing::PrintToString(c.saved);
}
