/*
 * Checks how composeLineSegments divides one line of text into segments that each have a single
 * style and background. Hand-written tables fix the precedence of selection, spoken sentence,
 * search hit and highlight, the cuts at range edges and the effect of style tags. A last test
 * compares the function with plainSegments, a slow but simple model, on pseudo-random lines.
 * Offsets are absolute in the text and ranges are half-open; the decorations point at lists owned
 * by the caller, which must live through the call.
 */
#include "application/reader/line_segments.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Three different values, so a segment painted with the wrong theme colour cannot pass.
constexpr DecorationColors kColors{0xAA000001u, 0xAA000002u, 0xAA000003u};
// Font size, weight and italic flag, the starting point that style tags change.
constexpr SegmentStyle kBase{17.0, 400, false};

Highlight hl(qint64 s, qint64 e, int color) {
  Highlight h;
  h.startOff = s;
  h.endOff = e;
  h.color = color;
  return h;
}

// A compact form of a segment list: "[start,end)kind" with kind
// . none, S selection, T sentence, F search hit, H<colour index> highlight.
QString describe(const std::optional<QList<LineSegment>> &segs) {
  // No result prints as "none", while an empty list would print as an empty string, so the two
  // stay distinguishable.
  if (!segs)
    return QStringLiteral("none");
  QStringList parts;
  for (const LineSegment &s : *segs) {
    QString kind = QStringLiteral(".");
    switch (s.background) {
    case SegmentBackground::None:
      break;
    case SegmentBackground::Selection:
      kind = QStringLiteral("S");
      break;
    case SegmentBackground::SpokenSentence:
      kind = QStringLiteral("T");
      break;
    case SegmentBackground::SearchHit:
      kind = QStringLiteral("F");
      break;
    case SegmentBackground::Highlight:
      // The palette index is recovered from the colour. A highlight whose colour is not in the
      // palette keeps "." and so fails its row.
      for (int i = 0; i < 4; ++i)
        if (kHighlightColors[i] == s.color)
          kind = QStringLiteral("H%1").arg(i);
      break;
    }
    parts << QStringLiteral("[%1,%2)%3").arg(s.start).arg(s.end).arg(kind);
  }
  return parts.join(u' ');
}

} // namespace

TEST(LineSegments, BackgroundPrecedenceAndCutsAsATable) {
  struct Case {
    const char *name;
    qint64 lineStart, length;
    QList<Highlight> highlights;
    QList<SearchMatch> matches;
    std::optional<TextRange> sentence, selection;
    const char *expected;
  };
  // A line at 100 with length 20 covers [100,120), so a range ending at 100 or starting at 120
  // does not touch it. Cuts remain even where the background is the same on both sides: a sentence
  // [0,4) with a hit [3,5) gives [0,3)T and [3,4)T unmerged. Colour 5 shows as H1 because 5 modulo
  // 4 is 1, and the second highlight on the same range never shows.
  const QList<Case> cases = {
      {"nothing decorates", 100, 20, {}, {}, {}, {}, "none"},
      {"decorations of other lines only",
       100,
       20,
       {hl(0, 50, 0), hl(120, 130, 1)},
       {{90, 100}, {120, 121}},
       TextRange{0, 100},
       TextRange{120, 125},
       "none"},
      {"selection beats highlight",
       0,
       10,
       {hl(2, 8, 0)},
       {},
       {},
       TextRange{4, 6},
       "[0,2). [2,4)H0 [4,6)S [6,8)H0 [8,10)."},
      {"sentence beats search hit", 0, 10, {}, {{3, 5}}, TextRange{0, 4}, {}, "[0,3)T [3,4)T [4,5)F [5,10)."},
      {"search hit beats highlight", 0, 10, {hl(0, 10, 3)}, {{2, 4}}, {}, {}, "[0,2)H3 [2,4)F [4,10)H3"},
      {"overlapping highlights: the earlier start wins",
       0,
       10,
       {hl(1, 6, 0), hl(4, 9, 2)},
       {},
       {},
       {},
       "[0,1). [1,4)H0 [4,6)H0 [6,9)H2 [9,10)."},
      {"colour index taken modulo four", 0, 4, {hl(0, 4, 5), hl(0, 4, -1)}, {}, {}, {}, "[0,4)H1"},
      {"one-character selection, anchor and extent swapped",
       10,
       5,
       {},
       {},
       {},
       TextRange{12, 13},
       "[10,12). [12,13)S [13,15)."},
      {"ranges cut at the line edges",
       10,
       5,
       {hl(0, 12, 1)},
       {{14, 30}},
       {},
       {},
       "[10,12)H1 [12,14). [14,15)F"},
      {"an empty sentence is not drawn", 0, 5, {}, {}, TextRange{2, 2}, {}, "none"},
      {"many hits: only those on the line",
       50,
       10,
       {},
       {{1, 2}, {48, 51}, {53, 54}, {59, 70}, {80, 81}},
       {},
       {},
       "[50,51)F [51,53). [53,54)F [54,59). [59,60)F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The style runs are left at their default here; this table is about backgrounds only.
    LineDecorations in;
    in.lineStart = c.lineStart;
    in.length = c.length;
    in.base = kBase;
    in.highlights = &c.highlights;
    in.matches = &c.matches;
    in.sentence = c.sentence;
    in.selection = c.selection;
    in.colors = kColors;
    EXPECT_EQ(describe(composeLineSegments(in)), QString::fromUtf8(c.expected));
  }
}

TEST(LineSegments, ThemeColoursAndSelectionRanges) {
  const QList<SearchMatch> matches{{0, 1}};
  const QList<Highlight> none;
  LineDecorations in;
  in.length = 3;
  in.matches = &matches;
  in.highlights = &none;
  // Anchor 2 and extent 1 come in reverse order and must give the range [1,2).
  in.selection = selectionRange(2, 1);
  in.sentence = TextRange{0, 3};
  in.colors = kColors;
  // The hit [0,1) lies in the sentence; the selection [1,2) wins over it.
  const auto segs = composeLineSegments(in);
  ASSERT_TRUE(segs);
  ASSERT_EQ(segs->size(), 3);
  EXPECT_EQ((*segs)[0].color, kColors.sentence);
  EXPECT_EQ((*segs)[1].color, kColors.selection);
  EXPECT_EQ((*segs)[2].color, kColors.sentence);

  // A selection with equal ends, or with one end missing, is no selection at all.
  EXPECT_EQ(selectionRange(5, 5), std::nullopt);
  EXPECT_EQ(selectionRange(std::nullopt, 5), std::nullopt);
  EXPECT_EQ(selectionRange(7, 5), (TextRange{5, 7}));
}

TEST(LineSegments, StyleRunsApplyInOrderToSegmentsTheyCover) {
  struct TagCase {
    const char *tag;
    SegmentStyle expected;
  };
  // h7 gets the smallest factor, 1.08, and hx, which has no number, is treated like h3 with 1.15.
  // A tag that is not known, such as span, leaves the style as it was.
  for (const TagCase &c : {TagCase{"b", {17.0, 700, false}}, TagCase{"i", {17.0, 400, true}},
                           TagCase{"h1", {17.0 * 1.35, 700, false}}, TagCase{"h2", {17.0 * 1.25, 700, false}},
                           TagCase{"h3", {17.0 * 1.15, 700, false}}, TagCase{"h7", {17.0 * 1.08, 700, false}},
                           TagCase{"hx", {17.0 * 1.15, 700, false}}, TagCase{"span", kBase}}) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(applyStyleTag(kBase, QString::fromLatin1(c.tag)), c.expected);
  }
  // A font size of zero is replaced by 16 before scaling, so h1 gives 16 × 1.35 = 21.6 and not
  // zero.
  EXPECT_DOUBLE_EQ(applyStyleTag({0.0, 400, false}, u"h1").fontSize, 16.0 * 1.35);

  // Bold over [0,6), italic over [3,9) of a line at 100: three styled parts.
  const QList<LineStyleRun> runs{{100, 106, QStringLiteral("b")}, {103, 109, QStringLiteral("i")}};
  LineDecorations in;
  in.lineStart = 100;
  in.length = 10;
  in.base = kBase;
  // Style runs alone, with no background at all, are enough to get a segment list.
  in.styleRuns = &runs;
  const auto segs = composeLineSegments(in);
  ASSERT_TRUE(segs);
  // The cuts fall at 100, 103, 106, 109 and 110: bold, bold with italic, italic, and a last plain
  // character that keeps the base style.
  ASSERT_EQ(segs->size(), 4);
  EXPECT_EQ((*segs)[0].style, (SegmentStyle{17.0, 700, false}));
  EXPECT_EQ((*segs)[1].style, (SegmentStyle{17.0, 700, true}));
  EXPECT_EQ((*segs)[2].style, (SegmentStyle{17.0, 400, true}));
  EXPECT_EQ((*segs)[3].style, kBase);
  EXPECT_EQ((*segs)[3].background, SegmentBackground::None);
}

namespace {

// The segments by their definition: every covering range tested per segment.
QList<LineSegment> plainSegments(const LineDecorations &in) {
  // All three list pointers are dereferenced without a check, so the caller must set each of them.
  // The selection is not modelled here, which is why the random test sets none.
  const qint64 lineEnd = in.lineStart + in.length;
  QList<qint64> cuts{0, in.length};
  // Adds both ends of a range as offsets within the line, clamped to it. On a line at 10 with
  // length 5, the range [14,30) adds 4 and 5.
  const auto cut = [&](qint64 s, qint64 e) {
    cuts << std::clamp<qint64>(s - in.lineStart, 0, in.length)
         << std::clamp<qint64>(e - in.lineStart, 0, in.length);
  };
  // No overlap test is needed for runs: one that lies off the line clamps to 0 or to the length,
  // and both are cuts already.
  for (const LineStyleRun &r : *in.styleRuns)
    cut(r.start, r.end);
  for (const Highlight &h : *in.highlights)
    if (h.startOff < lineEnd && in.lineStart < h.endOff)
      cut(h.startOff, h.endOff);
  for (const SearchMatch &m : *in.matches)
    if (m.start < lineEnd && in.lineStart < m.end)
      cut(m.start, m.end);
  if (in.sentence)
    cut(in.sentence->start, in.sentence->end);
  // std::unique drops only neighbouring duplicates, so the sort must come first. On a line of
  // length zero a single cut is left and the result is empty.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  QList<LineSegment> out;
  for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
    LineSegment seg{in.lineStart + cuts[i], in.lineStart + cuts[i + 1], in.base, SegmentBackground::None, 0};
    // Since the range edges on the line are cuts, a segment lies either wholly inside a range or
    // wholly outside it, and this test decides which.
    const auto covers = [&](qint64 s, qint64 e) { return s <= seg.start && e >= seg.end; };
    // Runs are applied in list order, each to the style left by the one before, so bold and italic
    // add up.
    for (const LineStyleRun &r : *in.styleRuns)
      if (covers(r.start, r.end))
        seg.style = applyStyleTag(seg.style, r.tag);
    // The order of the branches is the precedence: sentence, then search hit, then highlight.
    // Among highlights the first covering one in the list wins, which is the earliest start
    // because the caller sorts them.
    if (in.sentence && covers(in.sentence->start, in.sentence->end)) {
      seg.background = SegmentBackground::SpokenSentence;
      seg.color = in.colors.sentence;
    } else if (std::any_of(in.matches->begin(), in.matches->end(),
                           [&](const SearchMatch &m) { return covers(m.start, m.end); })) {
      seg.background = SegmentBackground::SearchHit;
      seg.color = in.colors.searchHit;
    } else {
      for (const Highlight &h : *in.highlights)
        if (covers(h.startOff, h.endOff)) {
          seg.background = SegmentBackground::Highlight;
          seg.color = highlightColor(h.color);
          break;
        }
    }
    out.append(seg);
  }
  return out;
}

} // namespace

TEST(LineSegments, TheSweepAgreesWithThePlainDefinitionOnRandomLines) {
  // A fixed seed gives the same 400 lines on every run, so a failing round can be repeated.
  quint64 state = 99;
  // A linear congruential generator that relies on unsigned wrap-around. The low bits of such a
  // generator repeat quickly, so the high ones are used; the result lies in [0, bound), and bound
  // must not be zero.
  const auto next = [&](quint32 bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return qint64((state >> 33) % bound);
  };
  const QString tags[] = {QStringLiteral("b"), QStringLiteral("i"), QStringLiteral("h2"),
                          QStringLiteral("span")};
  for (int round = 0; round < 400; ++round) {
    const qint64 lineStart = next(50);
    // May be zero, so empty lines are tried too.
    const qint64 length = next(60);
    QList<LineStyleRun> runs;
    QList<Highlight> highlights;
    QList<SearchMatch> matches;
    for (qint64 k = next(4); k > 0; --k) {
      const qint64 s = next(120);
      runs.append({s, s + next(40), tags[next(4)]});
    }
    for (qint64 k = next(8); k > 0; --k) {
      const qint64 s = next(120);
      // Colours run from -2 to 6, which takes the palette index below and above its four entries.
      // The length may be zero, giving an empty highlight.
      highlights.append(hl(s, s + next(40), int(next(9)) - 2));
    }
    // Sorting by start makes "first in the list" mean "earliest start" in the model; the stable
    // sort keeps the order of highlights that start together.
    std::stable_sort(highlights.begin(), highlights.end(),
                     [](const Highlight &a, const Highlight &b) { return a.startOff < b.startOff; });
    // Hits come out ascending and disjoint: each is 1 to 6 long, and the next starts at least one
    // character after its end.
    for (qint64 pos = next(10); pos < 130; pos += 1 + next(20)) {
      const qint64 e = pos + 1 + next(6);
      matches.append({pos, e});
      pos = e;
    }
    LineDecorations in;
    in.lineStart = lineStart;
    in.length = length;
    in.base = kBase;
    in.styleRuns = &runs;
    in.highlights = &highlights;
    in.matches = &matches;
    if (next(2)) {
      const qint64 s = next(120);
      in.sentence = TextRange{s, s + next(50)};
    }
    in.colors = kColors;
    const auto got = composeLineSegments(in);
    const QList<LineSegment> want = plainSegments(in);
    if (!got) {
      // Nothing on the line: the plain walk finds no background and no style either.
      for (const LineSegment &s : want) {
        EXPECT_EQ(s.background, SegmentBackground::None);
        EXPECT_EQ(s.style, kBase);
      }
      // A list with any style run, even one off this line, must have produced a result; only
      // without runs may the answer be empty.
      EXPECT_TRUE(runs.isEmpty());
      continue;
    }
    ASSERT_EQ(*got, want) << "round " << round;
  }
}
