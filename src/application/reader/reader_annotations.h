#pragma once
// What the reader's selection, highlight editor and bookmark button store.

#include "core/text/text_index.h"
#include "core/util/instant.h"
#include "domain/models/bookmark.h"
#include "domain/models/highlight.h"

#include <QList>
#include <QString>

#include <optional>

namespace parvel {

// What the highlight editor answers: the colour index, the trimmed memo (none
// when empty) and whether the highlight is to be deleted.
struct HighlightEditResult {
  int color = 0;
  std::optional<QString> memo;
  bool deleted = false;
};

// The range a press on one point annotates: the first highlight holding the
// offset, else the sentence around it within its line; none on an empty line.
struct AnnotationTarget {
  qint64 start = 0;
  qint64 end = 0;
  std::optional<Highlight> existing;
};
std::optional<AnnotationTarget> annotationTargetAt(const QString &text, const TextIndex &index,
                                                   const QList<Highlight> &highlights, qint64 offset);

// The highlight preview: at most 120 characters, line feeds as spaces, trimmed.
QString highlightPreview(const QString &text, qint64 start, qint64 end);

// The record to store for an editor's answer: a soft deletion of the existing
// highlight, a new highlight, or the existing one with the new colour and memo.
// None when deletion is asked of a highlight that does not exist yet.
std::optional<Highlight> highlightFromEdit(const std::optional<Highlight> &existing,
                                           const HighlightEditResult &result, const QString &bookHash,
                                           qint64 start, qint64 end, const QString &preview, Instant now);

// A new bookmark at offset with a preview of at most 80 characters.
Bookmark bookmarkAt(const QString &text, const QString &bookHash, qint64 offset, Instant now);

} // namespace parvel
