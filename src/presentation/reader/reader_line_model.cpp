#include "presentation/reader/reader_line_model.h"

#include <algorithm>

namespace parvel {

ReaderLineModel::ReaderLineModel(QString text, TextIndex index)
    : text_(std::move(text)), index_(std::move(index)) {
  // A sorted array, not a hash set: a long web novel has hundreds of
  // thousands of chapters, and this runs on the GUI thread as the book opens.
  // The marks come in text order, except from an EPUB's contents.
  headings_.reserve(size_t(index_.chapters.size()));
  for (const ChapterMark &m : index_.chapters)
    headings_.push_back(m.line);
  if (!std::is_sorted(headings_.begin(), headings_.end()))
    std::sort(headings_.begin(), headings_.end());
}

bool ReaderLineModel::isHeading(qint64 row) const {
  return std::binary_search(headings_.begin(), headings_.end(), row);
}

TextRange ReaderLineModel::lineRange(qint64 line) const {
  const qint64 n = index_.lineStarts.size();
  if (line < 0 || line >= n)
    return {};
  const qint64 start = index_.lineStarts[line];
  const qint64 end = line + 1 < n ? index_.lineEnd(line) : qint64(text_.size());
  return {start, std::max(start, end)};
}

QStringView ReaderLineModel::rowText(qint64 row) const {
  const TextRange r = lineRange(row);
  return QStringView(text_).sliced(r.start, r.end - r.start);
}

void ReaderLineModel::setStyleRuns(const QList<EpubStyleRange> &runs) {
  // Each line's runs are found when the line is first asked for: entering
  // every run of a long book line by line took the GUI thread ten
  // milliseconds as the book opened, before its first page.
  runs_ = runs;
  runsByLine_.clear();
  byStart_.resize(size_t(runs_.size()));
  for (qsizetype i = 0; i < runs_.size(); ++i)
    byStart_[size_t(i)] = i;
  const auto earlier = [this](qsizetype a, qsizetype b) { return runs_[a].start < runs_[b].start; };
  if (!std::is_sorted(byStart_.begin(), byStart_.end(), earlier))
    std::stable_sort(byStart_.begin(), byStart_.end(), earlier);
}

const QList<EpubStyleRange> *ReaderLineModel::styleRunsOf(qint64 line) const {
  if (runs_.isEmpty() || line < 0 || line >= rowCount())
    return nullptr;
  auto it = runsByLine_.find(line);
  if (it == runsByLine_.end()) {
    // The runs that begin on one of the kMaxStyleRunLines lines up to this
    // one, in book order (the order they were given in).
    const auto firstLine = [this](qsizetype i) { return index_.lineForOffset(runs_[i].start); };
    const qint64 from = line - kMaxStyleRunLines + 1;
    const auto lo = std::partition_point(byStart_.begin(), byStart_.end(),
                                         [&](qsizetype i) { return firstLine(i) < from; });
    const auto hi =
        std::partition_point(lo, byStart_.end(), [&](qsizetype i) { return firstLine(i) <= line; });
    std::vector<qsizetype> touching;
    for (auto r = lo; r != hi; ++r) {
      const EpubStyleRange &run = runs_[*r];
      if (run.start >= run.end)
        continue;
      const qint64 last = std::min(index_.lineForOffset(run.end - 1), firstLine(*r) + kMaxStyleRunLines - 1);
      if (line <= last)
        touching.push_back(*r);
    }
    std::sort(touching.begin(), touching.end());
    QList<EpubStyleRange> found;
    found.reserve(qsizetype(touching.size()));
    for (const qsizetype i : touching)
      found.append(runs_[i]);
    it = runsByLine_.emplace(line, std::move(found)).first;
  }
  return it->second.isEmpty() ? nullptr : &it->second;
}

void ReaderLineModel::setImages(QHash<qint64, int> countsByLine, ImageGetter getter) {
  imageCounts_ = std::move(countsByLine);
  imageGetter_ = std::move(getter);
}

RowImage ReaderLineModel::rowImage(qint64 row, int index) const {
  return imageGetter_ ? imageGetter_(row, index) : RowImage{};
}

std::optional<QList<LineSegment>> ReaderLineModel::rowStyles(qint64 row, const SegmentStyle &base) const {
  const QList<EpubStyleRange> *runs = styleRunsOf(row);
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
