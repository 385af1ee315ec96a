#include "core/encoding/encoding_detector.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QByteArray bytes(std::initializer_list<int> list) {
  QByteArray b;
  for (int v : list)
    b.append(char(v));
  return b;
}

QByteArray utf16le(const char *ascii) {
  QByteArray b;
  for (const char *p = ascii; *p; ++p)
    b.append(*p).append('\0');
  return b;
}

struct Expected {
  const char *encoding;
  double confidence;
};

void expectCandidates(const EncodingDetection &d, std::initializer_list<Expected> want, const char *what) {
  ASSERT_EQ(d.candidates.size(), qsizetype(want.size())) << what;
  qsizetype i = 0;
  for (const Expected &e : want) {
    EXPECT_EQ(d.candidates[i].encoding, QString::fromLatin1(e.encoding)) << what << " #" << i;
    EXPECT_DOUBLE_EQ(d.candidates[i].confidence, e.confidence) << what << " #" << i;
    ++i;
  }
}

} // namespace

TEST(EncodingDetector, ResultsByInput) {
  struct Case {
    const char *what;
    QByteArray input;
    const char *encoding;
    double confidence;
    std::initializer_list<Expected> candidates;
  };
  const Case cases[] = {
      {"empty", {}, "utf-8", 1.0, {{"utf-8", 1.0}}},
      {"FF FE alone", bytes({0xFF, 0xFE}), "utf-16le", 1.0, {{"utf-16le", 1.0}}},
      {"FE FF", bytes({0xFE, 0xFF, 0x00, 0x41}), "utf-16be", 1.0, {{"utf-16be", 1.0}}},
      {"UTF-8 mark before junk",
       bytes({0xEF, 0xBB, 0xBF, 0x80, 0xFF, 0x00, 0x00}),
       "utf-8",
       1.0,
       {{"utf-8", 1.0}}},
      {"ASCII", "plain ascii text\n", "utf-8", 1.0, {{"utf-8", 1.0}}},
      {"UTF-8 Hangul", QStringLiteral("한글 text").toUtf8(), "utf-8", 0.99, {{"utf-8", 0.99}}},
      {"UTF-16LE ASCII without mark",
       utf16le("hello world"),
       "utf-16le",
       0.95,
       {{"utf-16le", 0.95}, {"utf-16be", 0.0}, {"latin1", 0.1}}},
      {"UTF-16BE ASCII without mark",
       bytes({0, 'A', 0, 'B', 0, 'C', 0, 'D'}),
       "utf-16be",
       0.95,
       {{"utf-16be", 0.95}, {"utf-16le", 0.0}, {"latin1", 0.1}}},
      {"equal zero ratios pick little-endian",
       bytes({0, 0, 'A', 'A', 0, 0, 'B', 'B'}),
       "utf-16le",
       0.55,
       {{"utf-16le", 0.55}, {"utf-16be", 0.55}, {"latin1", 0.1}}},
      {"a run of 0x80 fits nothing",
       QByteArray(64, char(0x80)),
       "latin1",
       0.15,
       {{"latin1", 0.15}, {"cp949", 0}, {"gbk", 0}, {"big5", 0}, {"utf-8", 0}}},
      // 가나다 in CP949: every pair a Hangul syllable.
      {"CP949 Hangul",
       bytes({0xB0, 0xA1, 0xB3, 0xAA, 0xB4, 0xD9}),
       "cp949",
       1.0,
       {{"cp949", 1.0}, {"gbk", 0.85 * 0.7}, {"big5", 0.8 * 0.5}, {"latin1", 0.15}, {"utf-8", 0}}},
      // 中文 in GBK: high leads push GBK up and CP949 down.
      {"GBK Han",
       bytes({0xD6, 0xD0, 0xCE, 0xC4}),
       "gbk",
       1.0,
       {{"gbk", 1.0}, {"cp949", 0.35 * 0.55}, {"big5", 0.35 * 0.5}, {"latin1", 0.15}, {"utf-8", 0}}},
      // 中文 in Big5: the margin to CP949 is below 0.12, so the choice is damped.
      {"Big5 Han, small margin",
       bytes({0xA4, 0xA4, 0xA4, 0xE5}),
       "big5",
       0.65 * 0.8 * 0.5,
       {{"big5", 0.8 * 0.5}, {"cp949", 0.35}, {"gbk", 0.3 * 0.7}, {"latin1", 0.15}, {"utf-8", 0}}},
      // Valid UTF-8 for half the sample ties with latin1; the earlier one wins, damped.
      {"tie keeps the fixed order",
       QByteArray("AAAA") + QByteArray(4, char(0x80)),
       "utf-8",
       0.65 * 0.15,
       {{"utf-8", 0.15}, {"latin1", 0.15}, {"cp949", 0}, {"gbk", 0}, {"big5", 0}}},
  };
  for (const Case &c : cases) {
    const EncodingDetection d = EncodingDetector::detect(c.input);
    EXPECT_EQ(d.encoding, QString::fromLatin1(c.encoding)) << c.what;
    EXPECT_DOUBLE_EQ(d.confidence, c.confidence) << c.what;
    expectCandidates(d, c.candidates, c.what);
    ASSERT_FALSE(d.candidates.isEmpty());
    EXPECT_EQ(d.candidates.first().encoding, d.encoding) << c.what;
  }
}

TEST(EncodingDetector, SampleEndsAtOneMebibyte) {
  const qsizetype mib = EncodingDetector::kSampleSize;
  ASSERT_EQ(mib, 1048576);
  const QByteArray han = QStringLiteral("한").toUtf8(); // three bytes
  QByteArray head = han + QByteArray(mib - 2 - han.size(), 'a');
  ASSERT_EQ(head.size(), mib - 2);

  // The 1,048,576th byte lies inside a character: still UTF-8.
  const QByteArray cut = head + han + "tail";
  EXPECT_EQ(EncodingDetector::detect(cut).encoding, "utf-8");
  EXPECT_DOUBLE_EQ(EncodingDetector::detect(cut).confidence, 0.99);

  // Damage after the sample is never seen.
  QByteArray after = head + "bb" + QByteArray(100, char(0xFF));
  EXPECT_EQ(EncodingDetector::detect(after).encoding, "utf-8");

  // Damage on the sample's last byte is.
  QByteArray last = head + "b" + char(0xFF) + "cc";
  const EncodingDetection d = EncodingDetector::detect(last);
  EXPECT_LT(d.confidence, 0.75);
  const auto utf8 = std::find_if(d.candidates.begin(), d.candidates.end(),
                                 [](const EncodingCandidate &c) { return c.encoding == u"utf-8"; });
  ASSERT_NE(utf8, d.candidates.end());
  EXPECT_DOUBLE_EQ(utf8->confidence, 0.3 * double(mib - 1) / double(mib));
}

TEST(EncodingDetector, ZeroBytesCountOnlyInTheFirst64KiB) {
  QByteArray b(EncodingDetector::kZeroStatsSize, 'a');
  b.append(QByteArray(1000, '\0'));
  EXPECT_EQ(EncodingDetector::detect(b).encoding, "utf-8");
  b[0] = '\0';
  const auto z = EncodingDetector::zeroByteStats(b);
  EXPECT_DOUBLE_EQ(z.evenRatio, 1.0 / 32768.0);
  EXPECT_DOUBLE_EQ(z.oddRatio, 0.0);
  EXPECT_DOUBLE_EQ(z.overallRatio, 1.0 / 65536.0);
}

TEST(EncodingDetector, ZeroByteStatsUseRealHalves) {
  const auto z = EncodingDetector::zeroByteStats(bytes({0, 'A', 0}));
  EXPECT_DOUBLE_EQ(z.evenRatio, 2.0 / 1.5);
  EXPECT_DOUBLE_EQ(z.oddRatio, 0.0);
  EXPECT_DOUBLE_EQ(z.overallRatio, 2.0 / 3.0);
  const auto empty = EncodingDetector::zeroByteStats({});
  EXPECT_EQ(empty.overallRatio, 0.0);
}

TEST(EncodingDetector, Utf8CheckFollowsTheLeadByteTable) {
  struct Case {
    QByteArray input;
    bool valid;
    qint64 sequences;
    double fraction;
  } cases[] = {
      {bytes({'a', 0xC2, 0x80, 0xDF, 0xBF}), true, 2, 1.0},
      {bytes({0xC1, 0x80}), false, 0, 0.0},                          // overlong lead
      {bytes({'a', 'b', 0xE0, 0x9F, 0x80, 'c'}), false, 0, 2.0 / 6}, // E0 needs A0..BF
      {bytes({0xED, 0xA0, 0x80, 'x'}), false, 0, 0.0},               // surrogate
      {bytes({0xF0, 0x90, 0x80, 0x80}), true, 1, 1.0},
      {bytes({0xF4, 0x90, 0x80, 0x80}), false, 0, 0.0}, // above U+10FFFF
      {bytes({0xE1, 0x80, 0x41, 'x'}), false, 0, 0.0},  // bad later continuation
      {bytes({'a', 0xF5, 'b', 'c'}), false, 0, 0.25},
      {bytes({'a', 0xE1, 0x80}), true, 0, 1.0}, // cut by the end: no error
  };
  for (const Case &c : cases) {
    const auto r = EncodingDetector::validateUtf8(c.input);
    EXPECT_EQ(r.valid, c.valid) << c.input.toHex().constData();
    EXPECT_EQ(r.multiByteSequences, c.sequences) << c.input.toHex().constData();
    EXPECT_DOUBLE_EQ(r.validPrefixFraction, c.fraction) << c.input.toHex().constData();
  }
}

TEST(EncodingDetector, ScorersWalkPairsAndBadBytes) {
  // A single high byte at the very end is neither a pair nor a bad byte.
  EXPECT_DOUBLE_EQ(EncodingDetector::scoreCp949(bytes({0xB0, 0xA1, 0xB0})), 1.0);
  // 0xFF is no lead: one bad byte against one pair.
  EXPECT_DOUBLE_EQ(EncodingDetector::scoreCp949(bytes({0xB0, 0xA1, 0xFF, 'x'})), 1.0 / 9.0);
  // An invalid pair moves on by one byte, so its second byte may start a pair.
  EXPECT_DOUBLE_EQ(EncodingDetector::scoreCp949(bytes({0x80, 0xB0, 0xA1})), 1.0 / 9.0);
  // Low trails (below A1) above 15% of the pairs cost 0.6.
  EXPECT_DOUBLE_EQ(EncodingDetector::scoreCp949(bytes({0x81, 0x41})), 0.35 * 0.6);
  // GBK: high leads, capped at three times their share.
  EXPECT_DOUBLE_EQ(EncodingDetector::scoreGbk(bytes({0xB0, 0xA1, 0xB0, 0xA1, 0xB0, 0xA1, 0xD0, 0xA1})),
                   std::min(1.0, 0.85 * (0.7 + 0.6 * std::min(1.0, 3.0 * 0.25))));
  EXPECT_DOUBLE_EQ(EncodingDetector::scoreGbk(bytes({0x81, 0x7F})), 0.0); // 7F is no trail
  // Big5 rewards low trails up to 45%.
  EXPECT_DOUBLE_EQ(EncodingDetector::scoreBig5(bytes({0xA4, 0x40, 0xA4, 0xA1})), 0.8 * (0.5 + 1.4 * 0.45));
  EXPECT_DOUBLE_EQ(EncodingDetector::scoreBig5(QByteArray("ascii only")), 0.0);
}

TEST(EncodingDetector, CandidateText) {
  EXPECT_EQ((EncodingCandidate{QStringLiteral("cp949"), 0.876}).toString(), "cp949(0.88)");
  EXPECT_EQ((EncodingCandidate{QStringLiteral("utf-8"), 1.0}).toString(), "utf-8(1.00)");
}
