/*
 * Turns a model row into measured, paintable pieces and keeps finished pieces in a bounded cache.
 * The text length gives a piece count, two neighbouring cut positions give a piece its range, and
 * layout then stacks images, heading space, text lines and trailing space from the top down, so
 * the final y is the height. Layout does not touch the cache; a caller looks up a key, lays out on
 * a miss and inserts the result. The cache's list, map and running totals describe the same
 * entries and must change together.
 */
#include "presentation/reader/line_list/row_layout.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QTextCharFormat>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

constexpr qint64 kPieceCutWindow = 256;
constexpr double kHeadingScale = 1.2;
constexpr double kHeadingSpaceAbove = 24.0;
constexpr double kHeadingSpaceBelow = 8.0;
constexpr double kImageGap = 8.0;
constexpr double kLoadingImageHeight = 24.0;
constexpr double kBrokenImageHeight = 28.0;
constexpr double kEmptyLineFactor = 0.7;

QFont fontFor(const QString &family, double px, int weight, double dpi) {
  QFont f = family.isEmpty() ? QGuiApplication::font() : QFont(family);
  // Point sizes depend on the device resolution: 17 px at 96 dpi becomes 12.75 pt.
  f.setPointSizeF(px * 72.0 / dpi);
  f.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
  return f;
}

} // namespace

qint64 pieceCountFor(qint64 length) {
  if (length <= kPieceChars)
    return 1;
  // Rounds up, so 4096 units make one piece and 4097 make two.
  return (length + kPieceChars - 1) / kPieceChars;
}

qint64 pieceStart(QStringView line, qint64 k, qint64 count) {
  const qint64 len = line.size();
  if (k <= 0)
    return 0;
  if (k >= count)
    return len;
  // With count taken from pieceCountFor, 0 < k < count puts p inside the line, so the look-back
  // needs no bounds check. The result depends only on the line and k, which makes one piece's end
  // exactly the next one's start.
  const qint64 p = k * kPieceChars;
  // After the last space shortly before p, so a seam falls between words.
  for (qint64 i = p - 1; i >= p - kPieceCutWindow; --i) {
    const char16_t c = line[i].unicode();
    if (c == u' ' || c == u'\t' || c == 0x3000)
      return i + 1;
  }
  // No space was near: cuts at p, or one unit earlier when p would split a surrogate pair.
  return QChar::isHighSurrogate(line[p - 1].unicode()) ? p - 1 : p;
}

size_t qHash(const PieceKey &k, size_t seed) noexcept {
  // Hashes the same four fields that equality compares; a field added to one belongs in the other.
  return qHashMulti(seed, k.row, k.piece, k.width, k.revision);
}

PieceFonts makePieceFonts(const LineListStyle &style, const QPaintDevice *device) {
  PieceFonts f;
  f.dpi = device ? device->logicalDpiY() : 96.0;
  if (f.dpi <= 0)
    f.dpi = 96.0;
  f.bodyPx = style.fontSize > 0 ? style.fontSize : 17.0;
  f.headingPx = f.bodyPx * kHeadingScale;
  f.bodyWeight = style.fontWeight;
  f.body = fontFor(style.fontFamily, f.bodyPx, style.fontWeight, f.dpi);
  f.heading = fontFor(style.fontFamily, f.headingPx, 700, f.dpi);
  return f;
}

std::shared_ptr<PieceLayout> layoutPiece(const LineListModel &model, const LineListStyle &style,
                                         const PieceFonts &fonts, const QPaintDevice *device, qint64 row,
                                         qint64 piece, int width) {
  auto out = std::make_shared<PieceLayout>();
  const QStringView line = model.rowText(row);
  const qint64 count = pieceCountFor(line.size());
  piece = std::clamp<qint64>(piece, 0, count - 1);
  out->start = pieceStart(line, piece, count);
  out->end = pieceStart(line, piece + 1, count);
  const bool first = piece == 0;
  const bool last = piece == count - 1;
  const bool heading = model.isHeading(row);
  const double w = std::max(1, width);

  double y = 0.0;
  if (first) {
    const int images = model.rowImageCount(row);
    for (int i = 0; i < images; ++i) {
      const RowImage img = model.rowImage(row, i);
      ImageSlot slot;
      slot.state = img.state;
      QSizeF size(w, kLoadingImageHeight);
      if (img.state == RowImage::State::Ready && !img.image.isNull()) {
        const QSizeF natural = img.image.deviceIndependentSize();
        // Shrinks to fit both limits and never enlarges: 800 x 600 in width 400 with maximum
        // height 200 gives min(1, 0.5, 0.333), about 267 x 200.
        const double scale = std::min({1.0, w / natural.width(), style.imageMaxHeight / natural.height()});
        size = natural * scale;
        slot.image = img.image;
      } else if (img.state != RowImage::State::Loading) {
        // A Ready image without pixels also ends up here, so painting sees it as broken.
        slot.state = RowImage::State::Broken;
        size = QSizeF(kBrokenImageHeight, kBrokenImageHeight);
      }
      y += kImageGap;
      slot.rect = QRectF((w - size.width()) / 2.0, y, size.width(), size.height());
      y += size.height() + kImageGap;
      out->images.append(slot);
    }
  }

  if (line.isEmpty()) {
    // An empty row gets no text layout and no paragraph spacing; at 17 px without images it is
    // 11.9 px high.
    out->height = out->images.isEmpty() ? kEmptyLineFactor * fonts.bodyPx : y;
    out->textTop = y;
    return out;
  }

  if (first && heading)
    y += kHeadingSpaceAbove;
  out->textTop = y;

  const QFont &font = heading ? fonts.heading : fonts.body;
  const double px = heading ? fonts.headingPx : fonts.bodyPx;
  auto layout = std::make_unique<QTextLayout>(line.sliced(out->start, out->end - out->start).toString(), font,
                                              const_cast<QPaintDevice *>(device));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setAlignment(style.justify ? Qt::AlignJustify : Qt::AlignLeading);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);

  // A text line is lineHeight x the largest font size on it high, whatever
  // the fonts' own metrics.
  struct SizeRun {
    qint64 start, end;
    double px;
  };
  QList<SizeRun> larger;
  const SegmentStyle base{px, heading ? 700 : fonts.bodyWeight, false};
  if (auto styled = model.rowStyles(row, base)) {
    // Segments carry whole-text offsets. With the piece at 14096, a segment 14000-14200 is clipped
    // to 0-104 within the piece.
    const qint64 pieceAbs = model.rowOffset(row) + out->start;
    QList<QTextLayout::FormatRange> formats;
    for (const LineSegment &seg : *styled) {
      if (seg.style == base)
        continue;
      const qint64 s = std::max<qint64>(seg.start - pieceAbs, 0);
      const qint64 e = std::min<qint64>(seg.end - pieceAbs, out->chars());
      if (s >= e)
        continue;
      QTextLayout::FormatRange r;
      r.start = int(s);
      r.length = int(e - s);
      r.format.setFontPointSize(seg.style.fontSize * 72.0 / fonts.dpi);
      r.format.setFontWeight(std::clamp(seg.style.weight, 100, 900));
      r.format.setFontItalic(seg.style.italic);
      formats.append(r);
      // Only larger sizes are kept, since smaller text does not lower its line's height.
      if (seg.style.fontSize > px)
        larger.append({s, e, seg.style.fontSize});
    }
    layout->setFormats(formats);
  }

  double textY = 0.0;
  layout->beginLayout();
  while (true) {
    QTextLine tl = layout->createLine();
    if (!tl.isValid())
      break;
    tl.setLineWidth(w);
    const double h = tl.ascent() + tl.descent();
    double linePx = px;
    const qint64 ls = tl.textStart();
    const qint64 le = ls + tl.textLength();
    for (const SizeRun &r : larger)
      if (r.start < le && ls < r.end)
        linePx = std::max(linePx, r.px);
    const double box = linePx * style.lineHeight;
    // Centres the font's own height in the box: 17 px x 1.5 gives 25.5, so a 20 px high line
    // starts 2.75 lower.
    tl.setPosition(QPointF(0.0, textY + (box - h) / 2.0));
    textY += box;
  }
  layout->endLayout();
  out->text = std::move(layout);

  y += textY;
  // Trailing space belongs to the last piece alone; on earlier pieces it would open a gap inside
  // the row.
  if (last && !model.rowGoesOn(row))
    y += style.paragraphSpacing + (heading ? kHeadingSpaceBelow : 0.0);
  out->height = y;
  return out;
}

std::shared_ptr<PieceLayout> PieceCache::find(const PieceKey &key) {
  const auto it = map_.constFind(key);
  if (it == map_.cend())
    return nullptr;
  // Moves the entry to the front without invalidating the list iterators stored in the map.
  order_.splice(order_.begin(), order_, *it);
  return (*it)->layout;
}

std::optional<double> PieceCache::peekHeight(const PieceKey &key) const {
  const auto it = map_.constFind(key);
  if (it == map_.cend())
    return std::nullopt;
  return (*it)->layout->height;
}

void PieceCache::insert(const PieceKey &key, std::shared_ptr<PieceLayout> layout) {
  // Replacing an entry first takes its share out of the totals, or it would be counted twice.
  if (const auto it = map_.constFind(key); it != map_.cend()) {
    chars_ -= (*it)->layout->chars();
    textHeight_ -= (*it)->layout->height;
    order_.erase(*it);
    map_.erase(it);
  }
  // Read before the pointer is moved into the list below.
  chars_ += layout->chars();
  textHeight_ += layout->height;
  order_.push_front({key, std::move(layout)});
  map_.insert(key, order_.begin());
  evict();
}

void PieceCache::evict() {
  // The newest entry always stays, whatever its size.
  while (order_.size() > 1 && (qsizetype(order_.size()) > maxPieces_ || chars_ > maxChars_)) {
    const Entry &e = order_.back();
    chars_ -= e.layout->chars();
    textHeight_ -= e.layout->height;
    map_.remove(e.key);
    // Goes last because e refers to this entry. A layout still held elsewhere through its shared
    // pointer survives eviction.
    order_.pop_back();
  }
}

void PieceCache::removeRow(qint64 row) {
  for (auto it = order_.begin(); it != order_.end();) {
    // Compares the row alone, so its pieces go at every width and revision, at the cost of a full
    // scan.
    if (it->key.row == row) {
      chars_ -= it->layout->chars();
      textHeight_ -= it->layout->height;
      map_.remove(it->key);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
}

void PieceCache::clear() {
  order_.clear();
  map_.clear();
  chars_ = 0;
  // Setting zero also drops rounding error gathered by adding and subtracting heights; the count
  // of layouts made is kept.
  textHeight_ = 0.0;
}

} // namespace parvel
