/*
 * Cuts one line of text into consecutive segments, each with a single character style and at most
 * one background. The line's decorations are filtered to those that matter, clamped to offsets
 * relative to the line, and their edges collected as cut points. A left-to-right sweep over those
 * points then tracks which style runs and highlights are open and asks the small helpers for the
 * resulting style and colour. The result depends only on the arguments, and the lists passed in
 * must stay unchanged during the call.
 */
#include "application/reader/line_segments.h"

#include <algorithm>
#include <set>

namespace parvel {

// Works on a copy, so calls can be chained and each tag builds on the style left by the one
// before. Unknown tags leave the style as it was; an "h" without a readable number counts as level
// 3, and levels past 3 share the smallest factor.
SegmentStyle applyStyleTag(SegmentStyle style, QStringView tag) {
  if (tag == u"b") {
    style.weight = 700;
  } else if (tag == u"i") {
    style.italic = true;
  } else if (tag.startsWith(u'h')) {
    bool ok = false;
    const int level = tag.mid(1).toInt(&ok);
    const int lv = ok ? level : 3;
    const double factor = lv == 1 ? 1.35 : lv == 2 ? 1.25 : lv == 3 ? 1.15 : 1.08;
    // A size of zero or less is replaced by 16 before scaling, so "h2" then gives 16 * 1.25 = 20.
    // Nested headings multiply.
    style.fontSize = (style.fontSize > 0 ? style.fontSize : 16.0) * factor;
    style.weight = 700;
  }
  return style;
}

quint32 highlightColor(int colorIndex) {
  // The remainder of a negative number is negative in C++, so 4 is added before the second modulo:
  // -1 gives -1, then 3, then index 3.
  const int i = ((colorIndex % 4) + 4) % 4;
  return kHighlightColors[i];
}

std::optional<TextRange> selectionRange(std::optional<qint64> anchor, std::optional<qint64> extent) {
  if (!anchor || !extent || *anchor == *extent)
    return std::nullopt;
  return TextRange{std::min(*anchor, *extent), std::max(*anchor, *extent)};
}

std::optional<QList<LineSegment>> composeLineSegments(const LineDecorations &in) {
  const qint64 lineStart = in.lineStart;
  const qint64 lineEnd = in.lineStart + in.length;
  // Half-open overlap: a range that ends exactly at lineStart, or starts at lineEnd, does not
  // touch the line.
  const auto touches = [&](qint64 s, qint64 e) { return s < lineEnd && lineStart < e; };

  // Static so that the reference below has a lasting empty list to bind to when no runs are given.
  static const QList<LineStyleRun> kNoRuns;
  const QList<LineStyleRun> &runs = in.styleRuns ? *in.styleRuns : kNoRuns;

  QList<const Highlight *> highlights;
  if (in.highlights)
    for (const Highlight &h : *in.highlights)
      if (touches(h.startOff, h.endOff))
        highlights.append(&h);

  QList<SearchMatch> hits;
  if (in.matches && !in.matches->isEmpty()) {
    // Binary search for the first match ending after the line's start. It relies on the matches
    // being sorted and non-overlapping, which makes their ends ascend too: for a line at 100 and
    // ends 90, 100, 110 it finds the third.
    const auto first = std::upper_bound(in.matches->cbegin(), in.matches->cend(), lineStart,
                                        [](qint64 v, const SearchMatch &m) { return v < m.end; });
    for (auto it = first; it != in.matches->cend() && it->start < lineEnd; ++it)
      hits.append(*it);
  }

  std::optional<TextRange> sentence;
  if (in.sentence && in.sentence->start >= 0 && in.sentence->start < in.sentence->end &&
      touches(in.sentence->start, in.sentence->end))
    sentence = in.sentence;
  std::optional<TextRange> selection;
  if (in.selection && in.selection->start < in.selection->end &&
      touches(in.selection->start, in.selection->end))
    selection = in.selection;

  // Runs are not tested against the line here, so a run that lies outside it still yields a list,
  // with the line in its base style.
  if (runs.isEmpty() && highlights.isEmpty() && hits.isEmpty() && !sentence && !selection)
    return std::nullopt;

  // Every range clamped into the line, kept when it still covers something.
  struct Span {
    qint64 start, end;
    int index; // list order
  };
  // For a line at 100 of length 50, the range 90 to 120 becomes 0 to 20. A range wholly outside
  // collapses to an empty span at 0 or 50, which adds no new cut.
  const auto clampSpan = [&](qint64 s, qint64 e, int index) {
    return Span{std::clamp<qint64>(s - lineStart, 0, in.length),
                std::clamp<qint64>(e - lineStart, 0, in.length), index};
  };
  // Both ends of the line are cuts from the start, so the segments cover it without gaps.
  QList<qint64> cuts{0, in.length};
  QList<Span> runSpans, highlightSpans, hitSpans;
  for (int i = 0; i < runs.size(); ++i)
    runSpans.append(clampSpan(runs[i].start, runs[i].end, i));
  for (int i = 0; i < highlights.size(); ++i)
    highlightSpans.append(clampSpan(highlights[i]->startOff, highlights[i]->endOff, i));
  for (int i = 0; i < hits.size(); ++i)
    hitSpans.append(clampSpan(hits[i].start, hits[i].end, i));
  std::optional<Span> sentenceSpan, selectionSpan;
  if (sentence)
    sentenceSpan = clampSpan(sentence->start, sentence->end, 0);
  if (selection)
    selectionSpan = clampSpan(selection->start, selection->end, 0);
  for (const QList<Span> *list : {&runSpans, &highlightSpans, &hitSpans})
    for (const Span &sp : *list)
      cuts << sp.start << sp.end;
  for (const std::optional<Span> &sp : {sentenceSpan, selectionSpan})
    if (sp)
      cuts << sp->start << sp->end;
  // Duplicates must go, or neighbouring cuts would form empty segments. A line of length 0 keeps a
  // single cut and gives an empty list, not nullopt.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // A sweep over the cut points. Every edge is a cut, so a range covers a
  // segment exactly when it is open at the segment's start.
  const auto byStart = [](const Span &x, const Span &y) { return x.start < y.start; };
  const auto drop = [](QList<Span> &list) {
    list.removeIf([](const Span &sp) { return sp.start >= sp.end; });
  };
  drop(runSpans);
  drop(highlightSpans);
  drop(hitSpans);
  // The sweep needs the spans by start, while their index still remembers the list order that
  // decides how styles stack and which highlight wins.
  std::stable_sort(runSpans.begin(), runSpans.end(), byStart);
  std::stable_sort(highlightSpans.begin(), highlightSpans.end(), byStart);
  std::set<int> openRuns, openHighlights;                  // by list order
  // Sorted by end, so the next span to close is at the front; the index keeps spans with the same
  // end apart.
  std::set<std::pair<qint64, int>> runEnds, highlightEnds; // (end, index)
  qsizetype nextRun = 0, nextHighlight = 0, nextHit = 0;
  // Closes before it opens: at 10, a span 0 to 10 leaves and a span 10 to 20 enters. Calls must
  // come with ascending positions, since next never moves back.
  const auto advance = [](qint64 at, const QList<Span> &sorted, qsizetype &next, std::set<int> &open,
                          std::set<std::pair<qint64, int>> &ends) {
    while (!ends.empty() && ends.begin()->first <= at) {
      open.erase(ends.begin()->second);
      ends.erase(ends.begin());
    }
    for (; next < sorted.size() && sorted[next].start <= at; ++next) {
      if (sorted[next].end <= at)
        continue;
      open.insert(sorted[next].index);
      ends.insert({sorted[next].end, sorted[next].index});
    }
  };

  QList<LineSegment> out;
  out.reserve(cuts.size() - 1);
  // Example: a line of length 10 with a "b" run at 2 to 6 and a selection at 4 to 8 has the cuts
  // 0, 2, 4, 6, 8, 10, and the segment 4 to 6 is both bold and selected.
  for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
    const qint64 a = cuts[i];
    advance(a, runSpans, nextRun, openRuns, runEnds);
    advance(a, highlightSpans, nextHighlight, openHighlights, highlightEnds);
    // Matches do not overlap, so one index is enough where runs and highlights need sets.
    while (nextHit < hitSpans.size() && hitSpans[nextHit].end <= a)
      ++nextHit;
    const auto isOpen = [a](const std::optional<Span> &sp) { return sp && sp->start <= a && a < sp->end; };

    LineSegment seg;
    seg.start = lineStart + a;
    seg.end = lineStart + cuts[i + 1];
    seg.style = in.base;
    for (const int r : openRuns)
      seg.style = applyStyleTag(seg.style, runs[r].tag);
    if (isOpen(selectionSpan)) {
      seg.background = SegmentBackground::Selection;
      seg.color = in.colors.selection;
    } else if (isOpen(sentenceSpan)) {
      seg.background = SegmentBackground::SpokenSentence;
      seg.color = in.colors.sentence;
    } else if (nextHit < hitSpans.size() && hitSpans[nextHit].start <= a) {
      seg.background = SegmentBackground::SearchHit;
      seg.color = in.colors.searchHit;
    } else if (!openHighlights.empty()) {
      seg.background = SegmentBackground::Highlight;
      // The indexes refer to the filtered list. Where highlights overlap, the one earliest in that
      // list gives the colour; colours are not mixed.
      seg.color = highlightColor(highlights[*openHighlights.begin()]->color);
    }
    out.append(seg);
  }
  return out;
}

} // namespace parvel
