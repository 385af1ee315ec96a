/*
 * Checks that Instant converts between microseconds since 1970 and ISO text in both directions,
 * and that the text helpers trim and lower-case Unicode correctly.
 */
#include "core/util/instant.h"
#include "core/util/text_util.h"

#include <gtest/gtest.h>

using namespace parvel;

TEST(Instant, PrintsMillisAndMicros) {
  EXPECT_EQ(Instant::fromMillis(0).toIso(), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(Instant::fromMicros(1'500'000'000'123'456).toIso(), "2017-07-14T02:40:00.123456Z");
  // One microsecond before 1970 must borrow from the second before it; rounding toward zero would
  // give a negative fraction.
  EXPECT_EQ(Instant::fromMicros(-1).toIso(), "1969-12-31T23:59:59.999999Z");
}

TEST(Instant, ParsesTolerantly) {
  // Offsets are subtracted (11:40 at +09:00 is 02:40 UTC), a missing zone means UTC, and digits
  // past the sixth are cut. A bare date is midnight, 9600 seconds before 02:40.
  struct Case { const char *text; qint64 micros; } cases[] = {
      {"2017-07-14T02:40:00.123456Z", 1'500'000'000'123'456},
      {"2017-07-14T02:40:00Z", 1'500'000'000'000'000},
      {"2017-07-14T11:40:00+09:00", 1'500'000'000'000'000},
      {"2017-07-14T11:40:00+0900", 1'500'000'000'000'000},
      {"2017-07-14 02:40:00.123456789Z", 1'500'000'000'123'456},
      {"2017-07-14T02:40:00.1", 1'500'000'000'100'000},
      {"2017-07-14", 1'499'990'400'000'000},
  };
  for (const auto &c : cases) {
    const auto t = Instant::parseIso(QString::fromLatin1(c.text));
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->micros(), c.micros) << c.text;
  }
  for (const char *bad : {"", "2017-13-01T00:00:00Z", "2017-07-14T02:40:00.Z", "2017-07-14T02:40:00.1234567890Z",
                          "2017-07-14T02:40:00Zjunk", "x2017-07-14"})
    EXPECT_FALSE(Instant::parseIso(QString::fromLatin1(bad))) << bad;
}

TEST(Instant, RoundTrips) {
  const Instant t = Instant::now();
  EXPECT_EQ(Instant::parseIso(t.toIso()), t);
}

TEST(TextUtil, TrimRemovesUnicodeSpaceAndBom) {
  EXPECT_EQ(text::trim(u"\uFEFF\u3000 a b\u00A0\u2003\n"), "a b");
  EXPECT_EQ(text::trim(u"\uFEFF"), "");
}

TEST(TextUtil, LowerSimpleKeepsLength) {
  // Full lower-casing turns İ into two units and would shift every later offset. The last letter
  // is a surrogate pair, hence mid(4).
  const QString s = QString::fromUtf16(u"AİBΣ\U00010400");
  const QString l = text::lowerSimple(s);
  EXPECT_EQ(l.size(), s.size());
  EXPECT_EQ(l[0], QChar(u'a'));
  EXPECT_EQ(l[2], QChar(u'b'));
  EXPECT_EQ(l[3], QChar(u'σ'));
  EXPECT_EQ(l.mid(4), QString::fromUtf16(u"\U00010428"));
}
