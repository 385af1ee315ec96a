#pragma once

#include "application/reader/line_segments.h"
#include "core/text/text_index.h"
#include "core/text/text_search.h"
#include "domain/models/highlight.h"
#include "presentation/reader/line_list/line_list_model.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace parvel {

// The rows of a text book: one per source line of its index, with chapter
// lines as headings, style runs of an EPUB and the decorations painted behind
// the text.
class ReaderLineModel : public LineListModel {
public:
  ReaderLineModel(QString text, TextIndex index);

  const QString &text() const { return text_; }
  const TextIndex &index() const { return index_; }
  // Start and end (line feed excluded) of a line.
  TextRange lineRange(qint64 line) const;

  // Each run is entered for the lines it touches, at most kMaxStyleRunLines of them.
  void setStyleRuns(const QList<EpubStyleRange> &runs);
  static constexpr qint64 kMaxStyleRunLines = 200;
  const QList<EpubStyleRange> *styleRunsOf(qint64 line) const;

  // Images anchored in lines: line -> the number of images and a getter.
  using ImageGetter = std::function<RowImage(qint64 line, int index)>;
  void setImages(QHash<qint64, int> countsByLine, ImageGetter getter);

  // What is painted behind the text.
  void setHighlights(QList<Highlight> highlights) { highlights_ = std::move(highlights); }
  void setSearch(std::optional<SearchResult> search) { search_ = std::move(search); }
  void setSentence(std::optional<TextRange> sentence) { sentence_ = sentence; }
  void setSelection(std::optional<TextRange> selection) { selection_ = selection; }
  const std::optional<TextRange> &selection() const { return selection_; }
  void setColors(const DecorationColors &colors) { colors_ = colors; }
  const QList<Highlight> &highlights() const { return highlights_; }

  qint64 rowCount() const override { return index_.lineStarts.size(); }
  QStringView rowText(qint64 row) const override;
  qint64 rowOffset(qint64 row) const override { return lineRange(row).start; }
  bool isHeading(qint64 row) const override;
  bool rowGoesOn(qint64 row) const override { return index_.beginsAtCut(row + 1); }
  std::optional<QList<LineSegment>> rowStyles(qint64 row, const SegmentStyle &base) const override;
  std::optional<QList<LineSegment>> rowDecorations(qint64 row, const SegmentStyle &base) const override;
  int rowImageCount(qint64 row) const override { return imageCounts_.value(row, 0); }
  RowImage rowImage(qint64 row, int index) const override;

private:
  QString text_;
  TextIndex index_;
  std::vector<qint64> headings_; // chapter lines, sorted
  QList<EpubStyleRange> runs_;
  std::vector<qsizetype> byStart_; // into runs_, by start
  // Each line's runs once asked for; the references stay while it grows.
  mutable std::unordered_map<qint64, QList<EpubStyleRange>> runsByLine_;
  QHash<qint64, int> imageCounts_;
  ImageGetter imageGetter_;
  QList<Highlight> highlights_;
  std::optional<SearchResult> search_;
  std::optional<TextRange> sentence_;
  std::optional<TextRange> selection_;
  DecorationColors colors_;
};

} // namespace parvel
