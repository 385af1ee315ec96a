#pragma once

#include "application/reader/item_position.h"
#include "application/reader/line_segments.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QStringView>

#include <optional>

namespace parvel {

// An image shown above the text of a row.
struct RowImage {
  enum class State { Loading, Ready, Broken };
  State state = State::Loading;
  QImage image;
};

// The rows of a ReaderLineList: one per source line. Read on the GUI thread
// while the list lays out and paints; a change is announced to the list
// (rowChanged, decorationsChanged, setModel).
class LineListModel {
public:
  virtual ~LineListModel() = default;
  virtual qint64 rowCount() const = 0;
  // The line without its line feed.
  virtual QStringView rowText(qint64 row) const = 0;
  // The text offset of the row's first character.
  virtual qint64 rowOffset(qint64 row) const = 0;
  virtual bool isHeading(qint64) const { return false; }
  // The row's text goes on in the next row (a long line cut in two): no
  // paragraph spacing between them and no line feed.
  virtual bool rowGoesOn(qint64) const { return false; }
  // Segments whose style changes the layout (bold, italic, larger headings);
  // none for plain text. Fixed for the life of a row's layout.
  virtual std::optional<QList<LineSegment>> rowStyles(qint64 row, const SegmentStyle &base) const {
    Q_UNUSED(row);
    Q_UNUSED(base);
    return std::nullopt;
  }
  // The segments painted behind the text (selection, sentence, hits,
  // highlights); none when nothing decorates the row. Asked on every paint.
  virtual std::optional<QList<LineSegment>> rowDecorations(qint64 row, const SegmentStyle &base) const {
    Q_UNUSED(row);
    Q_UNUSED(base);
    return std::nullopt;
  }
  virtual int rowImageCount(qint64 row) const {
    Q_UNUSED(row);
    return 0;
  }
  virtual RowImage rowImage(qint64 row, int index) const {
    Q_UNUSED(row);
    Q_UNUSED(index);
    return {};
  }
};

// How rows are laid out and drawn. Any change lays every row out again.
struct LineListStyle {
  QString fontFamily;       // empty: the application font's family
  double fontSize = 17.0;   // logical pixels
  int fontWeight = 400;     // 100..900
  double lineHeight = 1.75; // multiple of the font size
  double paragraphSpacing = 6.0;
  double horizontalMargin = 20.0;
  bool justify = false;
  QColor foreground = QColor(0xFF1F1F1F);
  QColor background = QColor(0xFFFFFFFF);
  QColor brokenImage = QColor(128, 128, 128, 128);
  double edgePadding = 24.0;     // above the first and below the last row
  double imageMaxHeight = 400.0; // an inline image is scaled to fit this height
};

} // namespace parvel
