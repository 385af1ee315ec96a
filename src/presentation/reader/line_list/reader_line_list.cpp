/*
 * Shows a long list of text rows while laying out little more than what is in view. The scroll
 * position is an anchor, one piece of a row, plus the y of that piece's top in the viewport.
 * Methods that move, resize or restyle the list change the anchor, the style or the caches and
 * then reach settle(), which corrects the anchor, collects the visible pieces and announces the
 * new positions. Painting and hit testing only read the pieces collected there and lay nothing
 * out. Layouts are cached by row, piece, width and revision, so whatever changes them all must
 * raise the revision before settling.
 */
#include "presentation/reader/line_list/reader_line_list.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextLine>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

constexpr qsizetype kDefaultMaxPieces = 1024;
constexpr qsizetype kDefaultMaxChars = 600'000;
// Logical pixels a painted piece's glyphs may reach past its own box.
constexpr double kPaintSlack = 8.0;

void paintBrokenImage(QPainter &p, const QRectF &r, const QColor &color) {
  // A framed square with a diagonal: the broken-image mark.
  QPen pen(color, 2.0);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The inset of 3 keeps the 2 pixel pen, which reaches 1 pixel outside the box, within the
  // image's slot.
  const QRectF box = r.adjusted(3, 3, -3, -3);
  p.drawRoundedRect(box, 3, 3);
  p.drawLine(box.topLeft() + QPointF(4, box.height() - 4), box.topRight() + QPointF(-4, 4));
}

} // namespace

ReaderLineList::ReaderLineList(QWidget *parent)
    : QAbstractScrollArea(parent), cache_(kDefaultMaxPieces, kDefaultMaxChars) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  // Qt no longer clears the viewport before a paint, so paintEvent must fill the asked rect
  // itself, even without a model.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  fonts_ = makePieceFonts(style_, viewport());
}

ReaderLineList::~ReaderLineList() = default;

// The model is kept as a bare pointer and read by later settles and paints, so it must stay alive
// until another is set. The revision is raised before settling, or layouts of the old model would
// be found under the same row numbers. The anchor set here is provisional: settle() derives it
// again from resting_, and clamps the row to the last one there, where the model is known not to
// be null.
void ReaderLineList::setModel(const LineListModel *model, qint64 initialRow, qint64 initialWithin) {
  stopAnimation();
  model_ = model;
  layoutRevisionChanged();
  anchor_ = {std::max<qint64>(initialRow, 0), 0};
  anchorTop_ = topInset_;
  resting_ = Rest{anchor_.row, 0.0, std::max<qint64>(initialWithin, 0)};
  settle();
}

namespace {
// Half a pixel: a text line put at the top edge is at it, whatever the
// rounding of the sums that placed it.
constexpr double kEdgeSlack = 0.5;
} // namespace

// Finds the piece holding the character `within` of a row, and how far below the piece's top that
// character's text line starts. With pieces starting at 0, 4000 and 8000, 5000 gives piece 1, and
// so does exactly 4000.
std::pair<ReaderLineList::Piece, double> ReaderLineList::placeOf(qint64 row, qint64 within) {
  const QStringView line = model_->rowText(row);
  const qint64 n = pieceCountFor(line.size());
  qint64 k = 0;
  while (k + 1 < n && pieceStart(line, k + 1, n) <= within)
    ++k;
  const Piece p{row, k};
  if (within <= 0)
    return {p, 0.0};
  const std::shared_ptr<PieceLayout> laid = pieceLayout(p);
  if (!laid->text)
    return {p, 0.0};
  const QTextLine at =
      laid->text->lineForTextPosition(int(std::clamp<qint64>(within - laid->start, 0, laid->chars())));
  // The first text line of a row answers 0, not its own y, so that what stands above the text,
  // such as an image, is brought into view with it.
  if (!at.isValid() || (k == 0 && at.lineNumber() == 0))
    return {p, 0.0};
  return {p, laid->textTop + at.y()};
}

void ReaderLineList::setListStyle(const LineListStyle &style) {
  style_ = style;
  fonts_ = makePieceFonts(style_, viewport());
  layoutRevisionChanged();
  settle();
}

// The early return matters: going on with an unchanged height would throw away every layout.
void ReaderLineList::setImageMaxHeight(double px) {
  if (px == style_.imageMaxHeight)
    return;
  style_.imageMaxHeight = px;
  layoutRevisionChanged();
  settle();
}

// Leaves visible_ empty, so a caller must settle() afterwards or the next paint shows background
// only.
void ReaderLineList::layoutRevisionChanged() {
  ++revision_;
  cache_.clear(); // nothing of an older revision is asked for again
  visible_.clear();
  decorations_.clear();
}

// Fits a change inside one row only. Both caches are keyed by row number, so rows that shift would
// find each other's entries; that needs setModel. Settling replaces the old layout that visible_
// still holds.
void ReaderLineList::rowChanged(qint64 row) {
  cache_.removeRow(row);
  decorations_.remove(row);
  settle();
}

// Decorations are colours behind the text and change no heights, so a repaint is enough; the paint
// asks the model again.
void ReaderLineList::decorationsChanged() {
  decorations_.clear();
  viewport()->update();
}

// Also remembers that a row has no decorations, so the model is not asked again for it. The
// reference points into the map, and the next call may clear the map: use it before asking for
// another row. Clearing comes before inserting so that the entry returned survives.
const std::optional<QList<LineSegment>> &ReaderLineList::decorationsOf(qint64 row, bool heading) {
  if (const auto it = decorations_.constFind(row); it != decorations_.cend())
    return *it;
  if (decorations_.size() > 512) // rows long out of view
    decorations_.clear();
  const SegmentStyle base{heading ? fonts_.headingPx : fonts_.bodyPx, heading ? 700 : fonts_.bodyWeight,
                          false};
  return *decorations_.insert(row, model_->rowDecorations(row, base));
}

void ReaderLineList::setCacheLimits(qsizetype maxPieces, qsizetype maxChars) {
  cache_ = PieceCache(std::max<qsizetype>(maxPieces, 1), std::max<qsizetype>(maxChars, 1));
  visible_.clear();
  settle();
}

// Whole pixels, at least 1: a viewport 400 wide with margins of 20 gives 360.
int ReaderLineList::textWidth() const {
  return std::max(1, int(std::floor(viewport()->width() - 2.0 * style_.horizontalMargin)));
}

// With the width in the key, a resize needs no clearing: layouts of another width simply stop
// matching.
PieceKey ReaderLineList::keyOf(Piece p) const {
  return {p.row, p.piece, textWidth(), revision_};
}

qint64 ReaderLineList::piecesOf(qint64 row) const {
  return pieceCountFor(model_->rowText(row).size());
}

std::optional<ReaderLineList::Piece> ReaderLineList::next(Piece p) const {
  if (p.piece + 1 < piecesOf(p.row))
    return Piece{p.row, p.piece + 1};
  if (p.row + 1 < model_->rowCount())
    return Piece{p.row + 1, 0};
  return std::nullopt;
}

std::optional<ReaderLineList::Piece> ReaderLineList::prev(Piece p) const {
  if (p.piece > 0)
    return Piece{p.row, p.piece - 1};
  if (p.row > 0)
    return Piece{p.row - 1, piecesOf(p.row - 1) - 1};
  return std::nullopt;
}

// Lays the piece out on the spot when it is not cached. The shared pointer keeps a layout usable
// by visible_ even after the cache has dropped it.
std::shared_ptr<PieceLayout> ReaderLineList::pieceLayout(Piece p) {
  const PieceKey key = keyOf(p);
  if (auto hit = cache_.find(key))
    return hit;
  auto laid = layoutPiece(*model_, style_, fonts_, viewport(), p.row, p.piece, key.width);
  laid->height = std::max(laid->height, 1.0); // a row of no height would stall every walk
  cache_.noteLayout();
  cache_.insert(key, laid);
  return laid;
}

// Never lays anything out, so settle() can ask for the far ends of a very long row cheaply. The
// answer may change once the piece has really been laid out.
double ReaderLineList::estimatedHeight(Piece p) const {
  if (auto h = cache_.peekHeight(keyOf(p)))
    return *h;
  double ppc = cache_.pixelsPerChar();
  // No average yet: take each character to be as wide as the font is high. With a body of 17, a
  // line height of 1.75 and a width of 360, a line holds about 21.2 characters and is 29.75 high,
  // so 1000 characters come to about 1405 pixels.
  if (ppc <= 0) {
    const double perLine = std::max(1.0, textWidth() / std::max(1.0, fonts_.bodyPx));
    ppc = fonts_.bodyPx * style_.lineHeight / perLine;
  }
  const QStringView line = model_->rowText(p.row);
  const qint64 n = pieceCountFor(line.size());
  return double(pieceStart(line, p.piece + 1, n) - pieceStart(line, p.piece, n)) * ppc;
}

// Counts the characters that fit the viewport's height if the row starts at its top: whole pieces
// first, then the whole text lines of the piece that no longer fits. There is no answer when the
// text ends first, as no full screen was measured.
std::optional<qint64> ReaderLineList::charsPerScreenFrom(qint64 row) {
  const double h = viewport()->height();
  if (!model_ || model_->rowCount() <= 0 || h <= 0 || row < 0 || row >= model_->rowCount())
    return std::nullopt;
  qint64 chars = 0;
  double y = 0.0;
  Piece p{row, 0};
  while (true) {
    const std::shared_ptr<PieceLayout> laid = pieceLayout(p);
    const bool rowEnds = p.piece + 1 >= piecesOf(p.row);
    if (y + laid->height <= h) {
      // The added 1 is the line feed, counted only after a row's last piece and only if the row
      // does not go on in the next.
      chars += laid->chars() + (rowEnds && !model_->rowGoesOn(p.row) ? 1 : 0);
      y += laid->height;
      const auto n = next(p);
      if (!n)
        return std::nullopt;
      p = *n;
      continue;
    }
    if (laid->text) {
      for (int i = 0; i < laid->text->lineCount(); ++i) {
        const QTextLine line = laid->text->lineAt(i);
        if (y + laid->textTop + line.y() + line.height() > h)
          break;
        chars += line.textLength();
      }
    }
    return chars;
  }
}

// Alignment is a share of the height below the inset: with a viewport of 800, an inset of 100 and
// 0.5, the row's top goes to 450. A row out of range is clamped, and settle() may still shift the
// result at either end of the text.
void ReaderLineList::jumpTo(qint64 row, double alignment) {
  stopAnimation();
  if (!model_)
    return;
  anchor_ = {std::clamp<qint64>(row, 0, std::max<qint64>(model_->rowCount() - 1, 0)), 0};
  anchorTop_ = topInset_ + alignment * std::max(1.0, viewport()->height() - topInset_);
  resting_ = Rest{anchor_.row, alignment};
  settle();
}

// While a row is resting, settling puts it below the new inset; once the text has been scrolled,
// the anchor stays where it is, within the limits of normalize().
void ReaderLineList::setTopInset(double px) {
  px = std::max(0.0, px);
  if (px == topInset_)
    return;
  topInset_ = px;
  settle();
}

void ReaderLineList::setBottomRoom(int px) {
  px = std::max(0, px);
  if (viewportMargins().bottom() != px)
    setViewportMargins(0, 0, 0, px); // a resize of the viewport, which settles the rows
}

void ReaderLineList::scrollBy(double dy) {
  if (!model_ || dy == 0.0)
    return;
  // Without this, settle() would put the resting row back in its place and undo the move. A
  // positive dy moves the text up.
  resting_.reset();
  anchorTop_ -= dy;
  settle();
}

void ReaderLineList::animateBy(double dy, int durationMs) {
  stopAnimation();
  if (durationMs <= 1) {
    scrollBy(dy);
    return;
  }
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(dy);
  animation_->setDuration(durationMs);
  animation_->setEasingCurve(QEasingCurve::Linear);
  animationDone_ = 0.0;
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    const double at = v.toDouble();
    // Only the difference since the last value is applied: values of 0, 30 and 75 scroll by 0, 30
    // and 45. The steps therefore add to any other scrolling in between instead of overriding it.
    const double step = at - animationDone_;
    animationDone_ = at;
    scrollBy(step);
  });
  QVariantAnimation *running = animation_;
  connect(running, &QVariantAnimation::finished, this, [this, running] {
    // Compared first, so that the end of an earlier animation cannot clear the pointer to a newer
    // one.
    if (animation_ == running)
      animation_ = nullptr;
    running->deleteLater();
  });
  animation_->start();
}

void ReaderLineList::stopAnimation() {
  if (!animation_)
    return;
  QVariantAnimation *a = animation_;
  // Cleared before stopping, so that anything the stop sets off already sees no animation.
  // Deletion is deferred because this can be reached from the animation's own valueChanged,
  // through scrollBy and a slot of positionsChanged.
  animation_ = nullptr;
  a->stop();
  a->deleteLater();
}

bool ReaderLineList::isAnimating() const {
  return animation_ != nullptr;
}

// Moves the anchor to the piece that crosses the viewport's top edge without moving the text, then
// corrects the position at the two ends of the text. Needs at least one row, and at least one
// piece in each row, or the clamps have no valid range.
void ReaderLineList::normalize() {
  const qint64 rows = model_->rowCount();
  anchor_.row = std::clamp<qint64>(anchor_.row, 0, rows - 1);
  anchor_.piece = std::clamp<qint64>(anchor_.piece, 0, piecesOf(anchor_.row) - 1);
  const double h = viewport()->height();
  const double pad = style_.edgePadding;

  const auto back = [&] {
    // With the anchor's top at 50 and pieces of 40 and 30 above it, the top goes to 10 and then to
    // -20, where the walk stops.
    while (anchorTop_ > 0.0) {
      const auto p = prev(anchor_);
      if (!p)
        break;
      anchor_ = *p;
      anchorTop_ -= pieceHeight(anchor_);
    }
  };
  back();
  while (anchorTop_ + pieceHeight(anchor_) <= 0.0) {
    const auto n = next(anchor_);
    if (!n)
      break;
    anchorTop_ += pieceHeight(anchor_);
    anchor_ = *n;
  }

  // The last row's bottom padding never rises above the viewport's bottom.
  double y = anchorTop_;
  // Walks down to see whether the text fills the viewport. If the last row ends at 700 in a height
  // of 800 with a padding of 24, the text moves down by 76; pieces above may then come into view,
  // so back() runs again.
  Piece p = anchor_;
  while (true) {
    y += pieceHeight(p);
    if (y >= h)
      break;
    const auto n = next(p);
    if (!n) {
      if (y + pad < h) {
        anchorTop_ += h - (y + pad);
        back();
      }
      break;
    }
    p = *n;
  }
  // The first row never leaves its top padding empty above it; this wins when
  // everything fits.
  if (anchor_ == Piece{0, 0} && anchorTop_ > pad + topInset_)
    anchorTop_ = pad + topInset_;
}

void ReaderLineList::collectVisible() {
  visible_.clear();
  const double h = viewport()->height();
  double y = anchorTop_;
  Piece p = anchor_;
  // Ends because every layout is at least 1 high. Starts at the anchor, which normalize() must
  // have set first.
  while (y < h) {
    auto layout = pieceLayout(p);
    visible_.append({p, y, layout});
    y += layout->height;
    const auto n = next(p);
    if (!n)
      break;
    p = *n;
  }
}

void ReaderLineList::settle() {
  // Not at its size yet (never shown, or resized while hidden): the resize
  // that comes with the showing lays it out, once, at the size it shows at.
  if (testAttribute(Qt::WA_PendingResizeEvent))
    return;
  QList<ItemPosition> positions;
  const double h = viewport()->height();
  if (!model_ || model_->rowCount() <= 0 || h <= 0) {
    visible_.clear();
  } else {
    // A row put in place by a jump or the opening keeps its place below the
    // inset as the bars come and go and the size changes, until the text is
    // moved.
    if (resting_) {
      const auto [piece, below] =
          placeOf(std::clamp<qint64>(resting_->row, 0, model_->rowCount() - 1), resting_->within);
      anchor_ = piece;
      anchorTop_ = topInset_ + resting_->alignment * std::max(1.0, h - topInset_) - below;
    }
    normalize();
    collectVisible();
    for (qsizetype i = 0; i < visible_.size();) {
      // The visible pieces of one row, i to j, become a single position.
      qsizetype j = i;
      while (j + 1 < visible_.size() && visible_[j + 1].at.row == visible_[i].at.row)
        ++j;
      const VisiblePiece &first = visible_[i];
      const VisiblePiece &last = visible_[j];
      // Parts of a long row out of view: their cached heights, else a guess.
      double leading = first.top;
      for (qint64 k = 0; k < first.at.piece; ++k)
        leading -= estimatedHeight({first.at.row, k});
      double trailing = last.top + last.layout->height;
      for (qint64 k = last.at.piece + 1, n = piecesOf(last.at.row); k < n; ++k)
        trailing += estimatedHeight({last.at.row, k});
      // A row the top edge cuts: where its first text line in view starts
      // (more than the edge's half pixel of it shows). A row of which only
      // the space below its text shows keeps its start.
      qint64 shownFrom = 0;
      if (leading < 0.0) {
        bool found = false;
        for (qsizetype k = i; k <= j && !found; ++k) {
          const VisiblePiece &vp = visible_[k];
          if (!vp.layout->text)
            continue;
          for (int li = 0; li < vp.layout->text->lineCount() && !found; ++li) {
            const QTextLine line = vp.layout->text->lineAt(li);
            if (vp.top + vp.layout->textTop + line.y() + line.height() > kEdgeSlack) {
              shownFrom = vp.layout->start + line.textStart();
              found = true;
            }
          }
        }
      }
      // Edges are shares of the viewport's height: a row starting 200 above the top of an 800 high
      // viewport has a leading of -0.25.
      positions.append({first.at.row, leading / h, trailing / h, shownFrom});
      i = j + 1;
    }
  }
  viewport()->update();
  // Emitted last and only on a real change, so a slot that scrolls or jumps from here finds the
  // state complete.
  if (positions != positions_) {
    positions_ = std::move(positions);
    emit positionsChanged();
  }
}

void ReaderLineList::resizeEvent(QResizeEvent *event) {
  QAbstractScrollArea::resizeEvent(event);
  settle();
}

// The list does not scroll by itself: it takes the event and leaves the movement to whoever
// listens to wheelTurned.
void ReaderLineList::wheelEvent(QWheelEvent *event) {
  event->accept();
  emit wheelTurned(event->angleDelta(), event->pixelDelta());
}

void ReaderLineList::paintEvent(QPaintEvent *event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), style_.background);
  if (!model_)
    return;
  const double left = style_.horizontalMargin;
  // Only the pieces and lines the asked rect holds (a bubble pulsing above
  // the text asks for its own small rect many times a second); a little
  // slack keeps glyphs that reach past their line.
  const QRectF asked = QRectF(event->rect()).adjusted(0, -kPaintSlack, 0, kPaintSlack);
  for (const VisiblePiece &vp : visible_) {
    const PieceLayout &pl = *vp.layout;
    if (vp.top > asked.bottom() || vp.top + pl.height < asked.top())
      continue;
    const std::optional<QList<LineSegment>> &decorations =
        decorationsOf(vp.at.row, model_->isHeading(vp.at.row));
    painter.save();
    painter.translate(left, vp.top);
    for (const ImageSlot &img : pl.images) {
      if (img.state == RowImage::State::Ready)
        painter.drawImage(img.rect, img.image);
      else if (img.state == RowImage::State::Broken)
        paintBrokenImage(painter, img.rect, style_.brokenImage);
    }
    if (pl.text) {
      const QTextLayout &tl = *pl.text;
      if (decorations) {
        const qint64 pieceAbs = model_->rowOffset(vp.at.row) + pl.start;
        // The first segment ending after the piece's start; the search needs the segments in
        // ascending order. For a piece at 1000 and ends of 900, 1000 and 1050 it is the third.
        const auto from = std::upper_bound(decorations->cbegin(), decorations->cend(), pieceAbs,
                                           [](qint64 v, const LineSegment &seg) { return v < seg.end; });
        for (auto it = from; it != decorations->cend() && it->start < pieceAbs + pl.chars(); ++it) {
          const LineSegment &seg = *it;
          if (seg.background == SegmentBackground::None || seg.color == 0)
            continue;
          const qint64 s = std::max<qint64>(seg.start - pieceAbs, 0);
          const qint64 e = std::min<qint64>(seg.end - pieceAbs, pl.chars());
          if (s >= e)
            continue;
          const QColor color = QColor::fromRgba(seg.color);
          // Starts at the line holding the segment's first character. An invalid line has the
          // number -1, hence the lower bound of 0.
          for (int li = std::max(0, tl.lineForTextPosition(int(s)).lineNumber()); li < tl.lineCount(); ++li) {
            const QTextLine line = tl.lineAt(li);
            const qint64 ls = line.textStart();
            const qint64 le = ls + line.textLength();
            if (ls >= e)
              break;
            if (le <= s)
              continue;
            const double x1 = line.cursorToX(int(std::max(s, ls)));
            const double x2 = line.cursorToX(int(std::min(e, le)));
            // In right-to-left text the later character can lie further left, so the rectangle is
            // built from the smaller x and the absolute width.
            painter.fillRect(
                QRectF(std::min(x1, x2), pl.textTop + line.y(), std::abs(x2 - x1), line.height()), color);
          }
        }
      }
      painter.setPen(style_.foreground);
      // Drawn after the decorations, which would otherwise cover it. The clip is shifted because
      // the painter's origin is now the piece's corner.
      tl.draw(&painter, QPointF(0.0, pl.textTop), {}, asked.translated(-left, -vp.top));
    }
    painter.restore();
  }
}

std::optional<qint64> ReaderLineList::rowAt(QPointF pos) const {
  for (const VisiblePiece &vp : visible_)
    if (pos.y() >= vp.top && pos.y() < vp.top + vp.layout->height)
      return vp.at.row;
  return std::nullopt;
}

// The strict lookup: a point above the first text line of its piece, such as on an image, or below
// the last one, gives nothing.
std::optional<qint64> ReaderLineList::offsetAt(QPointF pos) const {
  for (const VisiblePiece &vp : visible_) {
    if (pos.y() < vp.top || pos.y() >= vp.top + vp.layout->height)
      continue;
    const PieceLayout &pl = *vp.layout;
    if (!pl.text || pl.text->lineCount() == 0)
      return std::nullopt;
    const QTextLayout &tl = *pl.text;
    const double y = pos.y() - vp.top - pl.textTop;
    const QTextLine lastLine = tl.lineAt(tl.lineCount() - 1);
    if (y < 0 || y >= lastLine.y() + lastLine.height())
      return std::nullopt;
    int li = 0;
    while (li + 1 < tl.lineCount() && tl.lineAt(li + 1).y() <= y)
      ++li;
    const int cursor = tl.lineAt(li).xToCursor(pos.x() - style_.horizontalMargin);
    return model_->rowOffset(vp.at.row) + pl.start + cursor;
  }
  return std::nullopt;
}

// Unlike offsetAt, answers for any point while rows are visible: above them the start of the first
// visible row, below them the end of the last one, and beside a line the nearest place in it.
std::optional<qint64> ReaderLineList::offsetNear(QPointF pos) const {
  if (!model_ || visible_.isEmpty())
    return std::nullopt;
  if (pos.y() < visible_.first().top)
    return model_->rowOffset(visible_.first().at.row);
  for (const VisiblePiece &vp : visible_) {
    if (pos.y() < vp.top || pos.y() >= vp.top + vp.layout->height)
      continue;
    const PieceLayout &pl = *vp.layout;
    const qint64 base = model_->rowOffset(vp.at.row) + pl.start;
    if (!pl.text || pl.text->lineCount() == 0)
      return base;
    const QTextLayout &tl = *pl.text;
    const double y = pos.y() - vp.top - pl.textTop;
    int li = 0;
    while (li + 1 < tl.lineCount() && tl.lineAt(li + 1).y() <= y)
      ++li;
    const double x = std::clamp(pos.x() - style_.horizontalMargin, 0.0, double(textWidth()));
    const int cursor = tl.lineAt(li).xToCursor(x);
    return base + std::clamp<qint64>(cursor, 0, pl.chars());
  }
  const qint64 last = visible_.last().at.row;
  return model_->rowOffset(last) + model_->rowText(last).size();
}

void ReaderLineList::scrollToRow(qint64 row, double alignment, int durationMs) {
  if (!model_)
    return;
  const double h = viewport()->height();
  for (const ItemPosition &p : positions_) {
    if (p.index == row) {
      // A visible row's distance is known: a leading of 0.6 and an alignment of 0.1 in a height of
      // 800 make 400 pixels. For a row out of view it would take laying out all between, so that
      // one is jumped to.
      animateBy((p.leading - alignment) * h, durationMs);
      return;
    }
  }
  jumpTo(row, alignment);
}

} // namespace parvel
