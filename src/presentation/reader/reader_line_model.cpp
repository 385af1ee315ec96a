#include "presentation/reader/reader_line_model.h"

#include <algorithm>

namespace parvel {

ReaderLineModel::ReaderLineModel(QString text, TextIndex index)
    : text_(std::move(text)), index_(std::move(index)) {
  for (const ChapterMark &m : index_.chapters)
    headings_.insert(m.line);
}

TextRange ReaderLineModel::lineRange(qint64 line) const {
  const qint64 n = index_.lineStarts.size();
  if (line < 0 || line >= n)
    return {};
  const qint64 start = index_.lineStarts[line];
  const qint64 end = line + 1 < n ? qint64(index_.lineStarts[line + 1]) - 1 : qint64(text_.size());
  return {start, std::max(start, end)};
}

QStringView ReaderLineModel::rowText(qint64 row) const {
  const TextRange r = lineRange(row);
  return QStringView(text_).sliced(r.start, r.end - r.start);
}

void ReaderLineModel::setStyleRuns(const QList<LineStyleRun> &runs) {
  runsByLine_.clear();
  for (const LineStyleRun &run : runs) {
    if (run.start >= run.end)
      continue;
    const qint64 first = index_.lineForOffset(run.start);
    const qint64 last = std::min(index_.lineForOffset(run.end - 1), first + kMaxStyleRunLines - 1);
    for (qint64 line = first; line <= last; ++line)
      runsByLine_[line].append(run);
  }
}

const QList<LineStyleRun> *ReaderLineModel::styleRunsOf(qint64 line) const {
  const auto it = runsByLine_.constFind(line);
  return it == runsByLine_.cend() ? nullptr : &*it;
}

void ReaderLineModel::setImages(QHash<qint64, int> countsByLine, ImageGetter getter) {
  imageCounts_ = std::move(countsByLine);
  imageGetter_ = std::move(getter);
}

RowImage ReaderLineModel::rowImage(qint64 row, int index) const {
  return imageGetter_ ? imageGetter_(row, index) : RowImage{};
}

std::optional<QList<LineSegment>> ReaderLineModel::rowStyles(qint64 row, const SegmentStyle &base) const {
  const QList<LineStyleRun> *runs = styleRunsOf(row);
  if (!runs)
    return std::nullopt;
  const TextRange r = lineRange(row);
  LineDecorations in;
  in.lineStart = r.start;
  in.length = r.end - r.start;
  in.base = base;
  in.styleRuns = runs;
  return composeLineSegments(in);
}

std::optional<QList<LineSegment>> ReaderLineModel::rowDecorations(qint64 row,
                                                                  const SegmentStyle &base) const {
  const TextRange r = lineRange(row);
  LineDecorations in;
  in.lineStart = r.start;
  in.length = r.end - r.start;
  in.base = base;
  in.styleRuns = styleRunsOf(row);
  in.highlights = &highlights_;
  in.matches = search_ ? &search_->matches : nullptr;
  in.sentence = sentence_;
  in.selection = selection_;
  in.colors = colors_;
  return composeLineSegments(in);
}

} // namespace parvel
