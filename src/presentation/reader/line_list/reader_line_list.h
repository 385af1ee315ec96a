#pragma once

#include "presentation/reader/line_list/line_list_model.h"
#include "presentation/reader/line_list/row_layout.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

class QVariantAnimation;

namespace parvel {

// An index-addressed list of text rows that jumps to a row with an alignment,
// moves by pixels (at once or animated) and reports the visible rows' edges.
//
// The scroll state is one anchor: a piece of a row and the y of its top in the
// viewport. Nothing is known about rows out of view: no height table exists, a
// jump costs a binary search at most and the rows in view are laid out on
// demand into a bounded cache. The first row never moves below the top padding
// and the last row never above the bottom padding, unless everything fits.
// The list has no scrolling of its own: wheel and touch-pad movements are
// reported and the owner decides.
class ReaderLineList : public QAbstractScrollArea {
  Q_OBJECT
public:
  explicit ReaderLineList(QWidget *parent = nullptr);
  ~ReaderLineList() override;

  // The model stays owned by the caller and must outlive the list or be reset.
  // Shows the given row at the top; with `initialWithin` (a row-relative
  // offset), the row's text line holding it.
  void setModel(const LineListModel *model, qint64 initialRow = 0, qint64 initialWithin = 0);
  const LineListModel *model() const { return model_; }
  void setListStyle(const LineListStyle &style);
  // The style's image height alone; the rows are laid out again only when it changes.
  void setImageMaxHeight(double px);
  const LineListStyle &listStyle() const { return style_; }
  // The row's content (images) changed: it is laid out again.
  void rowChanged(qint64 row);
  // Only what is painted behind the text changed.
  void decorationsChanged();

  // The top strip of the viewport that something covers (a bar over the
  // text): jumps align within the area below it and the first row may rest
  // just below it. The reported edges stay fractions of the whole viewport.
  // Rows where a jump (or the opening) put them move with the inset, so what
  // was put at the top stays in sight; rows moved since stay where they are.
  void setTopInset(double px);
  double topInset() const { return topInset_; }
  // A strip along the bottom kept free of text: the viewport ends above it.
  void setBottomRoom(int px);
  // Puts the row's leading edge at alignment x the height below the inset, then clamps.
  void jumpTo(qint64 row, double alignment = 0.0);
  // Moves the content by dy pixels (positive: toward the end).
  void scrollBy(double dy);
  // A linear movement by dy over the duration; a new one replaces a running one.
  void animateBy(double dy, int durationMs);
  void stopAnimation();
  bool isAnimating() const;

  // The rows intersecting the viewport, in order, with their edges. The edges
  // of parts of a long row that are not laid out are estimated.
  const QList<ItemPosition> &itemPositions() const { return positions_; }
  // The text offset under a point of the viewport, from the painted layout;
  // none outside text.
  std::optional<qint64> offsetAt(QPointF viewportPos) const;
  // The text offset nearest to a point: inside a row from its painted layout
  // (clamped to its text), above the rows the first row's start, below them
  // the last row's end; none when nothing is shown.
  std::optional<qint64> offsetNear(QPointF viewportPos) const;
  // Brings the row's leading edge to alignment x the viewport height: animated
  // when the row is in view, else at once.
  void scrollToRow(qint64 row, double alignment, int durationMs);
  // The row under a point of the viewport, also in its spacing.
  std::optional<qint64> rowAt(QPointF viewportPos) const;

  // The characters one screen of the current size holds when the row's top
  // is at the top: the whole rows that fit (with their line feeds) and, of
  // the row cut by the bottom edge, its text lines that fit. None when the
  // rest of the text from that row does not fill a screen.
  std::optional<qint64> charsPerScreenFrom(qint64 row);

  PieceCache::Stats cacheStats() const { return cache_.stats(); }
  void setCacheLimits(qsizetype maxPieces, qsizetype maxChars);
  // The width rows are laid out with.
  int textWidth() const;

signals:
  // The visible rows or their edges changed; emitted once per change.
  void positionsChanged();
  // A wheel event as delivered: notches as an angle delta, a touch-pad's
  // movement as a pixel delta (the list never scrolls by itself).
  void wheelTurned(QPoint angleDelta, QPoint pixelDelta);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void scrollContentsBy(int, int) override {}

private:
  struct Piece {
    qint64 row = -1;
    qint64 piece = 0;
    bool operator==(const Piece &) const = default;
  };
  struct VisiblePiece {
    Piece at;
    double top = 0.0;
    std::shared_ptr<PieceLayout> layout;
  };

  std::shared_ptr<PieceLayout> pieceLayout(Piece p);
  double pieceHeight(Piece p) { return pieceLayout(p)->height; }
  double estimatedHeight(Piece p) const;
  qint64 piecesOf(qint64 row) const;
  std::optional<Piece> next(Piece p) const;
  std::optional<Piece> prev(Piece p) const;
  PieceKey keyOf(Piece p) const;

  void settle();
  void normalize();
  void collectVisible();
  void layoutRevisionChanged();
  // The segments painted behind a row, asked of the model once per change.
  const std::optional<QList<LineSegment>> &decorationsOf(qint64 row, bool heading);

  const LineListModel *model_ = nullptr;
  LineListStyle style_;
  PieceFonts fonts_;
  quint64 revision_ = 1;
  PieceCache cache_;

  Piece anchor_{0, 0};
  double anchorTop_ = 0.0;
  double topInset_ = 0.0;
  // Where the last jump (or the opening) put a row, until the text is moved.
  struct Rest {
    qint64 row = 0;
    double alignment = 0.0;
    qint64 within = 0; // the row's text line holding this row-relative offset is put there
  };
  // The piece of the row holding the row-relative offset, and how far below
  // that piece's top the text line holding it starts (0 for the row's first
  // line: its leading edge, images included).
  std::pair<Piece, double> placeOf(qint64 row, qint64 within);
  std::optional<Rest> resting_ = Rest{};

  QHash<qint64, std::optional<QList<LineSegment>>> decorations_;

  QList<VisiblePiece> visible_;
  QList<ItemPosition> positions_;
  QVariantAnimation *animation_ = nullptr;
  double animationDone_ = 0.0;
};

} // namespace parvel
