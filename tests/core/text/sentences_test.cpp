/*
 * Tests sentence splitting, the lookup from a text offset to a sentence, the running estimate of
 * speaking speed and the choice of speech language. The splitter is checked in two ways: random
 * texts compare it with a slow reference walk written out here, and fixed cases spell out the
 * pieces expected. Sentence ranges count UTF-16 units and exclude their end, so a piece is the
 * text from start up to end. Each test builds its own values, so the tests do not depend on their
 * order.
 */
#include "core/text/sentences.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>

#include <chrono>
#include <vector>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

QStringList pieces(const QString &text) {
  QStringList out;
  for (const Sentence &s : splitSentences(text))
    out.append(text.mid(s.start, s.end - s.start));
  return out;
}

// The splitting walk character by character, as plainly as it can be written.
QList<Sentence> referenceSplit(const QString &t) {
  auto space = [](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ' || c == u'\u3000'; };
  auto term = [](QChar c) { return QStringView(u"!?.\u2026\u3002\uFF01\uFF1F").contains(c); };
  auto closing = [](QChar c) {
    return QStringView(u"\"'\u201D\u2019\u300D\u300F)]\u3009\u300B\u3011").contains(c);
  };
  auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  QList<Sentence> out;
  qsizetype start = 0, i = 0;
  const qsizetype n = t.size();
  // Trims white space from both ends of [start, end) and appends the rest only if something is
  // left, so blank stretches give no sentence. start moves to end either way; otherwise a skipped
  // stretch would be joined to the next piece.
  auto handOut = [&](qsizetype end) {
    qsizetype b = start, e = end;
    while (b < e && space(t[b]))
      ++b;
    while (e > b && space(t[e - 1]))
      --e;
    if (b < e)
      out.append({b, e});
    start = end;
  };
  while (i < n) {
    // The bounds are tested before the neighbours are read, so a dot at either end of the text is
    // never a decimal point and ends a sentence.
    const bool digitDot = t[i] == u'.' && i > 0 && i + 1 < n && digit(t[i - 1]) && digit(t[i + 1]);
    if (t[i] == u'\n') {
      handOut(i);
      start = ++i;
    } else if (term(t[i]) && !digitDot) {
      // From here the digit rule no longer applies. In "1..2" the first dot has a dot after it, so
      // it is a terminator, the loop takes the second dot too, and the pieces are "1.." and "2".
      qsizetype j = i + 1;
      while (j < n && term(t[j]))
        ++j;
      // Closing marks count only straight after terminators; elsewhere, as in the apostrophe of
      // "it's", they are ordinary characters.
      while (j < n && closing(t[j]))
        ++j;
      handOut(j);
      i = j;
    } else if (digitDot) {
      // A decimal point does not test the cap itself. The next ordinary character does, and
      // because the test is "greater than", a cap passed on the dot is still noticed.
      ++i;
    } else if (++i - start > kSentenceCap) {
      // The last white space in the piece wins, and the cut falls just after it. Without any, the
      // cut stays at i, which gives a piece one unit longer than the cap.
      qsizetype cut = i;
      for (qsizetype k = start; k < i; ++k)
        if (space(t[k]))
          cut = k + 1;
      // A forced cut between the two halves of a surrogate pair moves back one unit, so the whole
      // character opens the next piece.
      if (cut == i && i < n && t[i - 1].isHighSurrogate() && t[i].isLowSurrogate())
        --cut;
      handOut(cut);
      // Going back to the cut makes the walk read the units after it again, now counted against
      // the new piece. The cut lies beyond the old start, so the loop still advances.
      i = cut;
    }
  }
  // Hands out a tail that has neither terminator nor line feed.
  handOut(n);
  return out;
}

} // namespace

TEST(SplitSentences, AgreesWithTheCharacterWalk) {
  // Long runs of ordinary text around every kind of special character, so that
  // caps, decimal points and terminators meet at every distance.
  const QStringList parts{u"가"_qs,
                          u"a"_qs,
                          u" "_qs,
                          u"."_qs,
                          u"1"_qs,
                          u"!"_qs,
                          u"?"_qs,
                          u"\n"_qs,
                          u"”"_qs,
                          u"\u3000"_qs,
                          u"…"_qs,
                          u"。"_qs,
                          u")"_qs,
                          u"\U0001F600"_qs,
                          u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"_qs,
                          u"가나다라마바사아자차카타파하"_qs};
  // The fixed seed makes a failing round number enough to reproduce its text.
  QRandomGenerator rng(7);
  for (int round = 0; round < 300; ++round) {
    QString text;
    const int length = int(rng.bounded(1, 2500));
    // One pick in ordinaryBias comes from the 14 short parts, the others from the two long runs.
    // At 2 special characters crowd together; near 39 ordinary text often runs past the cap.
    const int ordinaryBias = int(rng.bounded(2, 40));
    while (text.size() < length) {
      const qsizetype pick =
          rng.bounded(ordinaryBias) == 0 ? rng.bounded(parts.size() - 2) : parts.size() - 2 + rng.bounded(2);
      text += parts[pick];
    }
    ASSERT_EQ(splitSentences(text), referenceSplit(text)) << "round " << round;
  }
}

TEST(SplitSentences, CutsAtTerminatorsAndKeepsClosingMarks) {
  struct Case {
    const char16_t *text;
    QStringList expected;
  } cases[] = {
      {u"안녕하세요. 반갑습니다!", {u"안녕하세요."_qs, u"반갑습니다!"_qs}},
      {u"가격은 3.5달러.", {u"가격은 3.5달러."_qs}},
      {u"정말?!” 그가 말했다.", {u"정말?!”"_qs, u"그가 말했다."_qs}},
      {u"“Really?” she asked. (Yes.) Then", {u"“Really?”"_qs, u"she asked."_qs, u"(Yes.)"_qs, u"Then"_qs}},
      {u"Wait... what?", {u"Wait..."_qs, u"what?"_qs}},
      {u"다。그래！정말？끝…", {u"다。"_qs, u"그래！"_qs, u"정말？"_qs, u"끝…"_qs}},
      {u"「좋아.」 『응!』 〈가?〉 《나.》 【다!】 [e.] it's.' x",
       {u"「좋아.」"_qs, u"『응!』"_qs, u"〈가?〉"_qs, u"《나.》"_qs, u"【다!】"_qs, u"[e.]"_qs, u"it's.'"_qs,
        u"x"_qs}},
      // Digits on both sides keep a dot inside the sentence; one side is not enough.
      {u"v1.2.3 ok. 3.x .5 7.", {u"v1.2.3 ok."_qs, u"3."_qs, u"x ."_qs, u"5 7."_qs}},
      // A run of terminators is taken whole, a dot inside it without the digit rule.
      {u"1..2", {u"1.."_qs, u"2"_qs}},
      {u"Done.'\" next", {u"Done.'\""_qs, u"next"_qs}},
      // A line feed always ends a sentence; blank and white-space lines give none.
      {u"첫 줄\n\n   \n\t\r\n둘째 줄", {u"첫 줄"_qs, u"둘째 줄"_qs}},
      {u"\u3000 text \u3000", {u"text"_qs}},
      // No-break space is not sentence white space.
      {u"\u00A0a.", {u"\u00A0a."_qs}},
      {u"", {}},
      {u" \n \n", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pieces(QString::fromUtf16(c.text)), c.expected) << QString::fromUtf16(c.text).toStdString();
}

TEST(SplitSentences, GivesOffsetsInCodeUnits) {
  // Five syllables and a full stop give [0, 6). The space at 6 and the line feed at 13 belong to
  // no sentence.
  const QList<Sentence> s = splitSentences(u"안녕하세요. 반갑습니다!\n끝");
  EXPECT_EQ(s, (QList<Sentence>{{0, 6}, {7, 13}, {14, 15}}));
}

TEST(SplitSentences, CapsLongPieces) {
  std::vector<qsizetype> lengths;
  for (const Sentence &s : splitSentences(QString(1000, u'x')))
    lengths.push_back(s.end - s.start);
  // The cap is 400 and the cut comes when a piece exceeds it, at 401 units; 401 + 401 + 198 =
  // 1000.
  EXPECT_EQ(lengths, (std::vector<qsizetype>{401, 401, 198}));

  // With spaces the cut falls just after the last one: whole words, at most 400 units.
  const QString words = u"abcd "_qs.repeated(250) + u"tail"_qs;
  const QList<Sentence> ws = splitSentences(words);
  ASSERT_GT(ws.size(), 2);
  // In the reference walk the text of 1,254 units gives three pieces of 399 and one of 54. Their
  // sum, 1,251, plus one dropped space for each of the three cuts is the full length.
  qsizetype covered = 0;
  for (const Sentence &s : ws) {
    const QString piece = words.mid(s.start, s.end - s.start);
    EXPECT_LE(piece.size(), kSentenceCap);
    for (const QString &w : piece.split(u' '))
      EXPECT_TRUE(w == u"abcd" || w == u"tail") << w.toStdString();
    covered += piece.size();
  }
  EXPECT_EQ(covered + ws.size() - 1, words.size()); // only the cut spaces are dropped
}

TEST(SplitSentences, ForcedCutKeepsSurrogatePairsWhole) {
  const QString emoji = QString::fromUtf16(u"\U0001F600").repeated(500); // 1,000 units, no white space
  // Unit 400 is a high half, so a cut at 401 would split its pair. Stepping back gives pieces of
  // 400, 400 and 200 units.
  const QList<Sentence> s = splitSentences(emoji);
  ASSERT_GE(s.size(), 3);
  QString joined;
  for (const Sentence &x : s) {
    EXPECT_LE(x.end - x.start, kSentenceCap + 1);
    EXPECT_FALSE(QChar::isLowSurrogate(emoji[x.start].unicode())) << x.toString().toStdString();
    EXPECT_FALSE(QChar::isHighSurrogate(emoji[x.end - 1].unicode())) << x.toString().toStdString();
    joined += emoji.mid(x.start, x.end - x.start);
  }
  EXPECT_EQ(joined, emoji);
}

TEST(Sentence, ValueSemantics) {
  EXPECT_EQ(Sentence({3, 7}).toString(), "Sentence(3,7)");
  EXPECT_EQ(Sentence({3, 7}), Sentence({3, 7}));
  EXPECT_NE(Sentence({3, 7}), Sentence({3, 8}));
  // A set needs equal values to hash alike: the duplicate {3, 7} collapses, while the swapped {7,
  // 3} stays a separate element.
  const QSet<Sentence> set{{3, 7}, {3, 7}, {7, 3}};
  EXPECT_EQ(set.size(), 2);
}

// An end is exclusive, so offset 5 already belongs to the second sentence, although that starts at
// 6. Offsets past the last end give the last index. An empty list gives 0, which indexes nothing,
// so callers must check for that.
TEST(SentenceIndexFor, FindsFirstSentenceEndingBeyondOffset) {
  const QList<Sentence> s{{0, 5}, {6, 10}};
  struct Case {
    qint64 offset;
    qsizetype index;
  } cases[] = {{-3, 0}, {0, 0}, {4, 0}, {5, 1}, {9, 1}, {10, 1}, {50, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(sentenceIndexFor(s, c.offset), c.index) << c.offset;
  EXPECT_EQ(sentenceIndexFor({}, 7), 0);
  const QList<Sentence> many{{0, 2}, {2, 4}, {5, 9}, {9, 12}, {12, 20}};
  EXPECT_EQ(sentenceIndexFor(many, 4), 2);
  EXPECT_EQ(sentenceIndexFor(many, 11), 3);
  EXPECT_EQ(sentenceIndexFor(many, 19), 4);
}

// The start is 6 characters a second times the rate, held between 1 and 40: rate 10 would give 60
// and is cut to 40, rate 0.1 would give 0.6 and is raised to 1.
TEST(SpeechPace, StartsFromTheRateWithinBounds) {
  struct Case {
    double rate, cps;
  } cases[] = {{1.0, 6}, {10, 40}, {0.5, 3}, {0.1, 1}, {0, 1}, {-2, 1}};
  for (const auto &c : cases) {
    const SpeechPace p(c.rate);
    EXPECT_DOUBLE_EQ(p.charsPerSec(), c.cps) << c.rate;
    EXPECT_EQ(p.samples(), 0);
  }
}

TEST(SpeechPace, ObserveIsAMovingAverage) {
  struct Obs {
    qint64 chars;
    std::chrono::nanoseconds elapsed;
  };
  // A sample needs at least 4 characters and 50 whole milliseconds, and is itself held between 1
  // and 40. The first four weigh one half, later ones a fifth: samples of 10 move 6 to 8, 9, 9.5
  // and 9.75, then 9.75 + 0.2 * 0.25 = 9.8. Refused samples change neither pace nor count.
  struct Case {
    const char *name;
    std::vector<Obs> observations;
    double cps;
    int samples;
  } cases[] = {
      {"too few characters", {{3, 10s}}, 6, 0},
      {"too short", {{100, 40ms}}, 6, 0},
      {"under 50 whole ms", {{100, 49'999us}}, 6, 0},
      {"negative time", {{100, -1s}}, 6, 0},
      {"first sample moves halfway", {{100, 10s}}, 8, 1},
      {"50 ms counts, sample capped at 40", {{100, 50ms}}, 23, 1},
      {"slow sample floored at 1", {{4, 100s}}, 3.5, 1},
      {"half weight for four samples", {{100, 10s}, {100, 10s}, {100, 10s}, {100, 10s}}, 9.75, 4},
      {"then a fifth of the weight", {{100, 10s}, {100, 10s}, {100, 10s}, {100, 10s}, {100, 10s}}, 9.8, 5},
  };
  for (const auto &c : cases) {
    SpeechPace p(1.0);
    for (const Obs &o : c.observations)
      p.observe(o.chars, o.elapsed);
    EXPECT_NEAR(p.charsPerSec(), c.cps, 1e-9) << c.name;
    EXPECT_EQ(p.samples(), c.samples) << c.name;
  }
}

TEST(SpeechPace, TimeForAndRescale) {
  SpeechPace p(1.0);
  EXPECT_EQ(p.timeFor(0), 0ms);
  EXPECT_EQ(p.timeFor(-5), 0ms);
  EXPECT_EQ(p.timeFor(30), 5000ms);
  EXPECT_EQ(p.timeFor(1), 167ms);

  // The pace is multiplied by newRate / oldRate, so 3 to 8 turns 6 into 16, and the result is held
  // between 1 and 40. If either rate is zero or negative the pace stays as it was.
  struct Case {
    double oldRate, newRate, cps;
  } cases[] = {{1, 2, 12}, {1, 0, 6}, {0, 2, 6}, {-1, 2, 6}, {1, 100, 40}, {3, 8, 16}, {100, 1, 1}};
  for (const auto &c : cases) {
    SpeechPace q(1.0);
    q.rescale(c.oldRate, c.newRate);
    EXPECT_DOUBLE_EQ(q.charsPerSec(), c.cps) << c.oldRate << " -> " << c.newRate;
  }
  SpeechPace sixteen(1.0);
  sixteen.rescale(3, 8);
  EXPECT_EQ(sixteen.timeFor(1), 63ms); // 62.5 rounds away from zero
}

// A single Hangul character decides for Korean. Otherwise Han characters are weighed against Latin
// letters and win a tie: "ab世界" is Chinese, "abc世界" English. Full-width and Greek letters are not
// counted, and a text with nothing to count falls back to Korean.
TEST(DominantLanguage, HangulThenHanThenLetters) {
  struct Case {
    const char16_t *text;
    SpeechLang lang;
  } cases[] = {
      {u"Hello 世界", SpeechLang::en},
      {u"世界 hi", SpeechLang::zh},
      {u"123", SpeechLang::ko},
      {u"", SpeechLang::ko},
      {u"a lot of English 가", SpeechLang::ko},
      {u"ㅋㅋ", SpeechLang::ko},
      {u"\u1100", SpeechLang::ko},
      {u"ab世界", SpeechLang::zh},
      {u"abc世界", SpeechLang::en},
      {u"漢字ＡＢＣ", SpeechLang::zh},
      {u"㐀豈", SpeechLang::zh},
      {u"Ωμέγα", SpeechLang::ko},
  };
  for (const auto &c : cases)
    EXPECT_EQ(dominantLanguage(QString::fromUtf16(c.text)), c.lang)
        << QString::fromUtf16(c.text).toStdString();
  EXPECT_EQ(toString(SpeechLang::ko), "SpeechLang.ko");
  EXPECT_EQ(toString(SpeechLang::en), "SpeechLang.en");
  EXPECT_EQ(toString(SpeechLang::zh), "SpeechLang.zh");
}
