/*
 * Builds the table of line starts for a text and answers lookups on it. buildTextIndex goes from
 * line feed to line feed, tests short lines for a chapter heading and has appendLineCuts split
 * long ones through repeated calls to lineCutAfter. Line starts and cut lines are appended in
 * ascending order, which the binary searches in lineForOffset and beginsAtCut depend on.
 */
#include "core/text/text_index.h"

#include "core/i18n/tr.h"
#include "core/text/chapter_detector.h"
#include "core/util/errors.h"

#include <algorithm>

namespace parvel {

qint64 TextIndex::lineForOffset(qint64 offset) const {
  if (offset < 1 || lineStarts.isEmpty())
    return 0;
  if (offset >= length)
    return lineStarts.size() - 1;
  // Last line whose start is at most the offset.
  const auto it = std::upper_bound(lineStarts.cbegin(), lineStarts.cend(), quint64(offset),
                                   [](quint64 v, quint32 start) { return v < start; });
  return qint64(it - lineStarts.cbegin()) - 1;
}

qint64 TextIndex::lineEnd(qint64 line) const {
  const qint64 n = lineStarts.size();
  if (line < 0 || line >= n)
    return 0;
  const qint64 start = lineStarts[line];
  if (line + 1 >= n)
    return std::max(start, length);
  const qint64 next = lineStarts[line + 1];
  // With the next start at 6, this line ends at 5, leaving out its line feed, or at 6 when a cut
  // parts them.
  return std::max(start, beginsAtCut(line + 1) ? next : next - 1);
}

bool TextIndex::beginsAtCut(qint64 line) const {
  return line > 0 && std::binary_search(cutLines.cbegin(), cutLines.cend(), quint64(line),
                                        [](quint64 a, quint64 b) { return a < b; });
}

double TextIndex::progressOf(qint64 offset) const {
  if (length <= 0)
    return 0.0;
  return std::clamp(double(offset) / double(length), 0.0, 1.0);
}

qint64 lineCutAfter(QStringView text, qint64 from) {
  const qint64 at = from + kMaxLineUnits;
  // After a sentence's end where one is near, so the cut reads as a break
  // between sentences; else after the last space.
  qint64 space = -1;
  // Going backwards finds the latest break first. From 0, i runs from 1024 down to 769, so text[i
  // - 2] stays inside the line.
  for (qint64 i = at; i > at - kLineCutWindow; --i) {
    const char16_t c = text[i - 1].unicode();
    const char16_t before = text[i - 2].unicode();
    const bool blank = c == u' ' || c == u'\t' || c == 0x3000;
    if ((blank && (before == u'.' || before == u'!' || before == u'?' || before == u'"' || before == 0x201D ||
                   before == 0x2026)) ||
        c == 0x3002 || c == 0xFF01 || c == 0xFF1F)
      return i;
    if (blank && space < 0)
      space = i;
  }
  if (space > 0)
    return space;
  // No space (a script without them, or no words at all): a cut between
  // two characters, not between the halves of one nor before a mark.
  qint64 cut = at;
  // Reading text[cut] needs a line longer than kMaxLineUnits. After eight steps back the cut
  // stands even before a mark.
  for (int k = 0; k < 8 && cut - 1 > from; ++k) {
    const QChar c = text[cut];
    if (!(c.isLowSurrogate() && text[cut - 1].isHighSurrogate()) && !c.isMark())
      break;
    --cut;
  }
  return cut;
}

void appendLineCuts(QStringView text, qint64 from, qint64 end, TextIndex &index) {
  while (end - from > kMaxLineUnits) {
    from = lineCutAfter(text, from);
    index.cutLines.append(quint32(index.lineStarts.size()));
    index.lineStarts.append(quint32(from));
  }
}

void ensureIndexableLength(qint64 length) {
  if (length > kMaxIndexedLength)
    throw FormatError(tr(QStringLiteral("텍스트가 너무 길어 열 수 없습니다")));
}

TextIndex buildTextIndex(QStringView text) {
  ensureIndexableLength(text.size());
  TextIndex index;
  index.length = text.size();
  const char16_t *p = text.utf16();
  const qsizetype n = text.size();

  index.lineStarts.reserve(std::count(p, p + n, u'\n') + 1);
  qsizetype start = 0;
  while (true) {
    const qsizetype lf = text.indexOf(u'\n', start);
    const qsizetype end = lf < 0 ? n : lf;
    const qsizetype len = end - start;
    if (len >= 1 && len <= kMaxChapterLineLength) {
      if (auto h = matchChapterHeader(text.sliced(start, len)))
        index.chapters.append({start, index.lineStarts.size() - 1, std::move(h->title)});
    }
    appendLineCuts(text, start, end, index);
    if (lf < 0)
      break;
    start = lf + 1;
    // For "ab\n" this appends 3, and the next round finds an empty line and stops.
    index.lineStarts.append(quint32(start));
  }
  return index;
}

} // namespace parvel
