/*
 * Turns a press, an editor's answer or a bookmark request into the range or record to store. A
 * press is resolved to a range by annotationTargetAt, and that range and its preview then feed
 * highlightFromEdit. Nothing here writes to the store; the caller has to save what is returned.
 */
#include "application/reader/reader_annotations.h"

#include "application/reader/reader_labels.h"
#include "core/text/sentences.h"

#include <QUuid>

#include <algorithm>

namespace parvel {

namespace {

QString newId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

std::optional<AnnotationTarget> annotationTargetAt(const QString &text, const TextIndex &index,
                                                   const QList<Highlight> &highlights, qint64 offset) {
  // The first match in list order wins where highlights overlap, and the end offset itself no
  // longer belongs to a highlight.
  for (const Highlight &h : highlights)
    if (h.startOff <= offset && offset < h.endOff)
      return AnnotationTarget{h.startOff, h.endOff, h};
  if (index.lineStarts.isEmpty())
    return std::nullopt;
  const qint64 line = index.lineForOffset(offset);
  const qint64 start = index.lineStarts[line];
  // Keeps the length from going negative if the line's end lies before its start; such a line
  // counts as empty.
  const qint64 end = std::max(start, index.lineEnd(line));
  if (end <= start)
    return std::nullopt;
  const QStringView lineText = QStringView(text).sliced(start, end - start);
  const QList<Sentence> sentences = splitSentences(lineText);
  if (sentences.isEmpty())
    return std::nullopt;
  // Sentences are counted from the line's start, so the offset is made relative and clamped to the
  // line. On a line starting at 200, a sentence at 10 to 25 is returned as 210 to 225.
  const Sentence &s =
      sentences[sentenceIndexFor(sentences, std::clamp<qint64>(offset - start, 0, end - start))];
  if (s.end <= s.start)
    return std::nullopt;
  return AnnotationTarget{start + s.start, start + s.end, std::nullopt};
}

QString highlightPreview(const QString &text, qint64 start, qint64 end) {
  return previewOf(text, start, end, 120);
}

std::optional<Highlight> highlightFromEdit(const std::optional<Highlight> &existing,
                                           const HighlightEditResult &result, const QString &bookHash,
                                           qint64 start, qint64 end, const QString &preview, Instant now) {
  // Deletion is decided first, so the colour and memo of the answer are ignored then.
  if (result.deleted) {
    if (!existing)
      return std::nullopt;
    HighlightChanges c;
    c.deleted = true;
    return existing->copyWith(now, c);
  }
  if (!existing) {
    Highlight h;
    h.id = newId();
    h.bookHash = bookHash;
    h.startOff = start;
    h.endOff = end;
    h.color = result.color;
    h.preview = preview;
    h.memo = result.memo;
    h.createdAt = now;
    h.updatedAt = now;
    return h;
  }
  // An existing highlight gets only a new colour and memo; the start, end and preview passed in
  // count for new highlights alone. A missing memo is passed on as an explicit clearing.
  HighlightChanges c;
  c.color = result.color;
  if (result.memo)
    c.memo = result.memo;
  else
    c.clearMemo = true;
  return existing->copyWith(now, c);
}

Bookmark bookmarkAt(const QString &text, const QString &bookHash, qint64 offset, Instant now) {
  Bookmark b;
  b.id = newId();
  b.bookHash = bookHash;
  b.charOffset = offset;
  // The end passed is the whole text's, so the limit of 80 decides except near the end.
  b.preview = previewOf(text, offset, text.size(), 80);
  b.createdAt = now;
  b.updatedAt = now;
  return b;
}

} // namespace parvel
