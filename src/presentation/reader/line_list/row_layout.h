#pragma once

#include "presentation/reader/line_list/line_list_model.h"

#include <QHash>
#include <QRectF>
#include <QTextLayout>

#include <list>
#include <memory>

class QPaintDevice;

namespace parvel {

// A line longer than this is laid out and drawn in pieces of about this many
// code units, cut after a space where one is near and never inside a
// surrogate pair. The list still reports the line as one row.
inline constexpr qint64 kPieceChars = 4096;

qint64 pieceCountFor(qint64 length);
// Start of piece k (0 <= k <= count) of a line.
qint64 pieceStart(QStringView line, qint64 k, qint64 count);

struct PieceKey {
  qint64 row = 0;
  qint64 piece = 0;
  int width = 0;
  quint64 revision = 0;
  bool operator==(const PieceKey &) const = default;
};
size_t qHash(const PieceKey &k, size_t seed = 0) noexcept;

struct ImageSlot {
  QRectF rect; // within the piece
  RowImage::State state = RowImage::State::Loading;
  QImage image;
};

// One laid-out piece of a row: what is painted and hit-tested.
struct PieceLayout {
  qint64 start = 0; // row-relative
  qint64 end = 0;
  double height = 0.0;
  double textTop = 0.0;
  QList<ImageSlot> images;           // the first piece only
  std::unique_ptr<QTextLayout> text; // none for an empty line
  qsizetype chars() const { return end - start; }
};

// The parameters a piece is laid out with; derived from the list style.
struct PieceFonts {
  QFont body;
  QFont heading;
  double bodyPx = 17.0;
  double headingPx = 20.4;
  int bodyWeight = 400;
  double dpi = 96.0;
};

PieceFonts makePieceFonts(const LineListStyle &style, const QPaintDevice *device);

std::shared_ptr<PieceLayout> layoutPiece(const LineListModel &model, const LineListStyle &style,
                                         const PieceFonts &fonts, const QPaintDevice *device, qint64 row,
                                         qint64 piece, int width);

// A bounded least-recently-used cache of laid-out pieces, limited by count and
// by the characters they hold.
class PieceCache {
public:
  struct Stats {
    qsizetype pieces = 0;
    qsizetype chars = 0;
    qsizetype maxPieces = 0;
    qsizetype maxChars = 0;
    quint64 layouts = 0; // pieces laid out since creation
  };

  PieceCache(qsizetype maxPieces, qsizetype maxChars) : maxPieces_(maxPieces), maxChars_(maxChars) {}

  std::shared_ptr<PieceLayout> find(const PieceKey &key);
  // Height of a cached piece without touching its recency.
  std::optional<double> peekHeight(const PieceKey &key) const;
  void insert(const PieceKey &key, std::shared_ptr<PieceLayout> layout);
  void removeRow(qint64 row);
  void clear();
  void noteLayout() { ++layouts_; }
  Stats stats() const { return {qsizetype(map_.size()), chars_, maxPieces_, maxChars_, layouts_}; }
  // Pixels per character over what is cached: a guess for pieces not laid out.
  double pixelsPerChar() const { return chars_ > 0 ? textHeight_ / double(chars_) : 0.0; }

private:
  struct Entry {
    PieceKey key;
    std::shared_ptr<PieceLayout> layout;
  };
  void evict();

  std::list<Entry> order_; // most recent first
  QHash<PieceKey, std::list<Entry>::iterator> map_;
  qsizetype maxPieces_;
  qsizetype maxChars_;
  qsizetype chars_ = 0;
  double textHeight_ = 0.0;
  quint64 layouts_ = 0;
};

} // namespace parvel
