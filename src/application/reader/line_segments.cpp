#include "application/reader/line_segments.h"

#include <algorithm>

namespace parvel {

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
    style.fontSize = (style.fontSize > 0 ? style.fontSize : 16.0) * factor;
    style.weight = 700;
  }
  return style;
}

quint32 highlightColor(int colorIndex) {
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
  const auto touches = [&](qint64 s, qint64 e) { return s < lineEnd && lineStart < e; };

  static const QList<LineStyleRun> kNoRuns;
  const QList<LineStyleRun> &runs = in.styleRuns ? *in.styleRuns : kNoRuns;

  QList<const Highlight *> highlights;
  if (in.highlights)
    for (const Highlight &h : *in.highlights)
      if (touches(h.startOff, h.endOff))
        highlights.append(&h);

  QList<SearchMatch> hits;
  if (in.matches && !in.matches->isEmpty()) {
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

  if (runs.isEmpty() && highlights.isEmpty() && hits.isEmpty() && !sentence && !selection)
    return std::nullopt;

  QList<qint64> cuts{0, in.length};
  const auto cut = [&](qint64 s, qint64 e) {
    cuts.append(std::clamp<qint64>(s - lineStart, 0, in.length));
    cuts.append(std::clamp<qint64>(e - lineStart, 0, in.length));
  };
  for (const LineStyleRun &r : runs)
    cut(r.start, r.end);
  for (const Highlight *h : highlights)
    cut(h->startOff, h->endOff);
  for (const SearchMatch &m : hits)
    cut(m.start, m.end);
  if (sentence)
    cut(sentence->start, sentence->end);
  if (selection)
    cut(selection->start, selection->end);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  QList<LineSegment> out;
  out.reserve(cuts.size() - 1);
  for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
    LineSegment seg;
    seg.start = lineStart + cuts[i];
    seg.end = lineStart + cuts[i + 1];
    const auto covers = [&](qint64 s, qint64 e) { return s <= seg.start && e >= seg.end; };
    seg.style = in.base;
    for (const LineStyleRun &r : runs)
      if (covers(r.start, r.end))
        seg.style = applyStyleTag(seg.style, r.tag);

    if (selection && covers(selection->start, selection->end)) {
      seg.background = SegmentBackground::Selection;
      seg.color = in.colors.selection;
    } else if (sentence && covers(sentence->start, sentence->end)) {
      seg.background = SegmentBackground::SpokenSentence;
      seg.color = in.colors.sentence;
    } else if (std::any_of(hits.cbegin(), hits.cend(),
                           [&](const SearchMatch &m) { return covers(m.start, m.end); })) {
      seg.background = SegmentBackground::SearchHit;
      seg.color = in.colors.searchHit;
    } else {
      for (const Highlight *h : highlights)
        if (covers(h->startOff, h->endOff)) {
          seg.background = SegmentBackground::Highlight;
          seg.color = highlightColor(h->color);
          break;
        }
    }
    out.append(seg);
  }
  return out;
}

} // namespace parvel
