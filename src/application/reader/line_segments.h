#pragma once

#include "application/settings/reader_settings.h"
#include "core/text/text_search.h"
#include "domain/models/highlight.h"
#include "domain/models/reader_text.h"

#include <QList>
#include <QString>

#include <optional>

namespace parvel {

// A half-open range of text offsets.
struct TextRange {
  qint64 start = 0;
  qint64 end = 0;
  bool operator==(const TextRange &) const = default;
};

// The character style of a segment: what changes the layout.
struct SegmentStyle {
  double fontSize = 17.0;
  int weight = 400;
  bool italic = false;
  bool operator==(const SegmentStyle &) const = default;
};

// One style tag applied to a style: "b" bold, "i" italic, "h<n>" a heading.
SegmentStyle applyStyleTag(SegmentStyle style, QStringView tag);

// What paints behind a segment, first match wins in this order.
enum class SegmentBackground { None, Selection, SpokenSentence, SearchHit, Highlight };

// The colours (ARGB) of the backgrounds that depend on the theme.
struct DecorationColors {
  quint32 selection = 0;
  quint32 sentence = 0;
  quint32 searchHit = 0;
};

// Selection and spoken sentence in the theme's accent, search hits by theme.
DecorationColors decorationColorsFor(ReaderThemeKind theme, QRgb accent);

// The highlight colour of a colour index, taken modulo 4.
quint32 highlightColor(int colorIndex);
inline constexpr quint32 kHighlightColors[4] = {0x59FFEB3B, 0x594CAF50, 0x5942A5F5, 0x59EC407A};

struct LineSegment {
  qint64 start = 0; // text offsets
  qint64 end = 0;
  SegmentStyle style;
  SegmentBackground background = SegmentBackground::None;
  quint32 color = 0; // ARGB of the background; 0 for none
  bool operator==(const LineSegment &) const = default;
};

// Everything that decorates one line. The lists are borrowed for the call.
struct LineDecorations {
  qint64 lineStart = 0;
  qint64 length = 0;
  SegmentStyle base;
  const QList<EpubStyleRange> *styleRuns = nullptr; // runs touching this line, in book order
  const QList<Highlight> *highlights = nullptr;     // the book's, by start offset
  const QList<SearchMatch> *matches = nullptr;      // sorted, non-overlapping
  std::optional<TextRange> sentence;                // the spoken sentence
  std::optional<TextRange> selection;               // from anchor and extent, either order
  DecorationColors colors;
};

// Cuts a line into segments at every decoration edge; none when nothing
// decorates the line (it is then drawn as plain text). Pure.
std::optional<QList<LineSegment>> composeLineSegments(const LineDecorations &in);

// The selection range of an anchor and an extent; none while either is unset
// or both are equal.
std::optional<TextRange> selectionRange(std::optional<qint64> anchor, std::optional<qint64> extent);

} // namespace parvel
