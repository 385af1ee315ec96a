/*
 * Shows a book's pages as a scrolling grid of thumbnails, of which only those near the visible
 * area are held. A resize or scroll leads to updateCells(), which drops cells that left the area,
 * cancelling their pending requests, and asks for the new ones; fetch() then stores a picture,
 * retries or marks the cell broken, and the delegate paints from that state. Each request carries
 * a ticket, so late answers for a dropped or re-asked cell are ignored. A click closes the sheet
 * with the page's row as its result. The cache is borrowed, and dropCache() must run before it
 * goes away.
 */
#include "presentation/viewer/thumbnail_grid_sheet.h"

#include "application/async/spawn.h"
#include "application/viewer/page_thumbnails.h"
#include "core/i18n/tr.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace parvel {

namespace {

constexpr int kSpinnerSize = 18;
// Each tick turns the arc by 30 degrees, so a full turn takes 12 ticks, or 960 ms.
constexpr int kSpinnerTickMs = 80;

// Draws a cell from what the sheet holds for its page.
class CellDelegate : public QStyledItemDelegate {
public:
  explicit CellDelegate(ThumbnailGridSheet *sheet) : QStyledItemDelegate(sheet), sheet_(sheet) {}

  // The size is set by relayout() and is the same for every cell, which the grid's uniform item
  // sizes rely on.
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return cellSize; }

  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const ColorScheme &scheme = currentColorScheme();
    const int page = index.row();
    const bool current = page == sheet_->current();
    const QRect cell = option.rect;
    const QRectF box(cell.left(), cell.top(), cell.width(),
                     cell.height() - ThumbnailGridSheet::kLabelHeight - 2);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);

    QPainterPath clip;
    clip.addRoundedRect(box, 4, 4);
    p->save();
    p->setClipPath(clip);
    p->fillRect(box, scheme.surfaceContainerHigh);
    const ThumbnailGridSheet::CellState state = sheet_->cellState(page);
    if (const QImage *picture = sheet_->pictureOf(page)) {
      // Cropped to fill the box.
      const QSizeF scaled = QSizeF(picture->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      // The scaled size serves only to find the crop, which is then converted back to picture
      // pixels. A 400x800 picture in a 100x100 box scales to 100x200, so both factors are 4 and
      // the source is the 400x400 square starting at y = 200.
      const double sx = picture->width() / scaled.width();
      const double sy = picture->height() / scaled.height();
      const QRectF source((scaled.width() - box.width()) / 2 * sx, (scaled.height() - box.height()) / 2 * sy,
                          box.width() * sx, box.height() * sy);
      p->drawImage(box, *picture, source);
    } else if (state == ThumbnailGridSheet::CellState::broken) {
      const QRectF mark(box.center() - QPointF(10, 10), QSizeF(20, 20));
      paintIcon(*p, mark, Icon::brokenImage, scheme.outline);
    } else {
      const QRectF ring(box.center() - QPointF(kSpinnerSize / 2.0, kSpinnerSize / 2.0),
                        QSizeF(kSpinnerSize, kSpinnerSize));
      p->setPen(QPen(scheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
      // makes the ring turn clockwise. The 1 px inset keeps the 2 px pen inside the ring's square.
      p->drawArc(ring.adjusted(1, 1, -1, -1), -sheet_->spinnerAngle() * 16, 270 * 16);
    }
    // Ends the clip to the rounded box; the label below lies outside it and would not appear
    // otherwise.
    p->restore();

    const double border = current ? 3 : 1;
    p->setPen(QPen(current ? scheme.primary : scheme.outlineVariant, border));
    p->setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the rectangle is inset by half its width: 1.5 px for the
    // current page's border of 3.
    p->drawRoundedRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2), 4, 4);

    QFont f = option.font;
    f.setPixelSize(11);
    f.setBold(current);
    p->setFont(f);
    p->setPen(current ? scheme.primary : scheme.onSurfaceVariant);
    const QRect label(cell.left(), int(box.bottom()) + 2, cell.width(), ThumbnailGridSheet::kLabelHeight);
    p->drawText(label, Qt::AlignCenter, QString::number(page + 1));
    p->restore();
  }

  QSize cellSize;

private:
  ThumbnailGridSheet *sheet_;
};

} // namespace

QVariant PageGridModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= total_)
    return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return QString::number(index.row() + 1);
  return {};
}

ThumbnailGridSheet::ThumbnailGridSheet(PageThumbnails *thumbs, int total, int current, bool rtl,
                                       QWidget *parent)
    : QWidget(parent), thumbs_(thumbs), total_(qMax(0, total)), current_(current) {
  setObjectName(QStringLiteral("thumbnailGridSheet"));
  // Child widgets inherit the direction, so for a right-to-left book the header is mirrored and
  // the grid's rows start at the right.
  setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto *header = new QHBoxLayout;
  header->setContentsMargins(16, 12, 8, 4);
  auto *title = new QLabel(parvel::tr(QStringLiteral("페이지 훑어보기")), this);
  QFont tf = title->font();
  tf.setPixelSize(16);
  tf.setWeight(QFont::Medium);
  title->setFont(tf);
  counter_ = new QLabel(trf(QStringLiteral("{n} / {total}쪽"),
                            {{QStringLiteral("n"), current + 1}, {QStringLiteral("total"), total_}}),
                        this);
  counter_->setObjectName(QStringLiteral("gridCounter"));
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("sheetCloseButton"));
  close_->setAutoRaise(true);
  close_->setToolTip(parvel::tr(QStringLiteral("닫기")));
  close_->setIconSize(QSize(20, 20));
  bindIcon(close_, Icon::close);
  connect(close_, &QToolButton::clicked, this, [this] { dismissSheet(this); });
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(counter_);
  header->addWidget(close_);
  layout->addLayout(header);

  model_ = new PageGridModel(total_, this);
  grid_ = new QListView(this);
  grid_->setObjectName(QStringLiteral("thumbnailGrid"));
  grid_->setFrameShape(QFrame::NoFrame);
  grid_->setViewMode(QListView::IconMode);
  grid_->setFlow(QListView::LeftToRight);
  grid_->setWrapping(true);
  grid_->setMovement(QListView::Static);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setUniformItemSizes(true);
  grid_->setSelectionMode(QAbstractItemView::NoSelection);
  grid_->setFocusPolicy(Qt::NoFocus);
  grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // relayout() casts the grid's delegate to CellDelegate without a check, so no other type may be
  // set here.
  grid_->setItemDelegate(new CellDelegate(this));
  grid_->setModel(model_);
  grid_->viewport()->setAutoFillBackground(false);
  grid_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  // The column count depends on the viewport's real width, which is known only once it has been
  // resized; the first layout and the opening scroll wait for that event.
  grid_->viewport()->installEventFilter(this);
  connect(grid_, &QListView::clicked, this, [this](const QModelIndex &index) {
    if (index.isValid())
      closeSheet(this, index.row());
  });
  connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateCells(); });
  layout->addWidget(grid_, 1);

  spin_.setInterval(kSpinnerTickMs);
  connect(&spin_, &QTimer::timeout, this, [this] { tickSpinner(); });

  if (thumbs_)
    spawn(thumbs_->sweep(total_, current_));
}

// Stops the sweep begun in the constructor and withdraws requests still pending, since nobody is
// left to show them. After dropCache() the pointer is null and the cache is not touched.
ThumbnailGridSheet::~ThumbnailGridSheet() {
  if (!thumbs_)
    return;
  thumbs_->stopSweep();
  for (auto it = cells_.cbegin(); it != cells_.cend(); ++it)
    if (it->waiting)
      thumbs_->cancel(it.key());
}

void ThumbnailGridSheet::dropCache() {
  thumbs_ = nullptr;
}

// A cell with neither a picture nor the broken mark counts as waiting, and this includes the pause
// between two tries. Idle means that no cell is held for the page.
ThumbnailGridSheet::CellState ThumbnailGridSheet::cellState(int page) const {
  const auto it = cells_.constFind(page);
  if (it == cells_.cend())
    return CellState::idle;
  if (!it->picture.isNull())
    return CellState::shown;
  return it->broken ? CellState::broken : CellState::waiting;
}

int ThumbnailGridSheet::tries(int page) const {
  const auto it = cells_.constFind(page);
  return it == cells_.cend() ? 0 : it->tries;
}

QList<int> ThumbnailGridSheet::requestedPages() const {
  QList<int> out = cells_.keys();
  std::sort(out.begin(), out.end());
  return out;
}

// The pointer leads into cells_, so it is for immediate use only: a scroll may erase the cell
// behind it.
const QImage *ThumbnailGridSheet::pictureOf(int page) const {
  const auto it = cells_.constFind(page);
  return it == cells_.cend() || it->picture.isNull() ? nullptr : &it->picture;
}

bool ThumbnailGridSheet::eventFilter(QObject *watched, QEvent *event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize)
    relayout();
  return QWidget::eventFilter(watched, event);
}

void ThumbnailGridSheet::relayout() {
  const int width = grid_->viewport()->width();
  if (width <= 0)
    return;
  // As many columns as fit with each cell at most 160 px wide and 8 px between.
  columns_ = qMax(1, int(std::ceil(double(width) / double(kMaxCellWidth + kGap))));
  // Rounding the column count up keeps cells within the maximum width. A viewport of 400 px gives
  // ceil(400 / 168) = 3 columns, a pitch of 133 and cells 125 wide.
  const int pitch = width / columns_;
  const int cellWidth = qMax(8, pitch - kGap);
  const int cellHeight = int(std::lround(cellWidth / kCellAspect));
  auto *delegate = static_cast<CellDelegate *>(grid_->itemDelegate());
  const QSize cell(cellWidth, cellHeight);
  if (delegate->cellSize != cell || grid_->gridSize() != QSize(pitch, cellHeight + kGap)) {
    delegate->cellSize = cell;
    grid_->setGridSize(QSize(pitch, cellHeight + kGap));
    // Laid out at once and not on a later event, because the opening scroll below is limited to
    // the scroll bar's range and updateCells() reads the cells' rectangles.
    grid_->doItemsLayout();
  }
  if (!scrolled_) {
    // Set before the scroll, because a changed value calls updateCells() directly and that returns
    // early while this is false. Until then no cell is asked for, so a sheet opening deep in a
    // book does not request the first pages.
    scrolled_ = true;
    grid_->verticalScrollBar()->setValue(openingOffset(current_));
  }
  updateCells();
}

void ThumbnailGridSheet::updateCells() {
  if (!scrolled_)
    return;
  // The cells in view and one row around it.
  const int margin = grid_->gridSize().height();
  // visualRect() gives viewport coordinates that already include the scroll position, so the
  // rectangles compare directly.
  const QRect near = grid_->viewport()->rect().adjusted(0, -margin, 0, margin);
  QSet<int> wanted;
  for (int i = 0; i < total_; ++i)
    if (grid_->visualRect(model_->index(i)).intersects(near))
      wanted.insert(i);
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    // Gone from view: its queued build is no longer wanted.
    if (it->waiting && thumbs_) {
      thumbs_->cancel(it.key());
      ++cancels_;
    }
    // The picture and the try count go with the cell; a page scrolled back into view is asked for
    // afresh, with all its retries.
    it = cells_.erase(it);
  }
  for (const int page : wanted)
    if (!cells_.contains(page)) {
      // The cell has to exist before ask(), which does nothing for a page without one.
      cells_.insert(page, Cell{});
      ask(page);
    }
  // The timer runs only while some cell waits: it is started here and stopped by tickSpinner().
  if (!spin_.isActive())
    for (const Cell &c : cells_)
      if (c.waiting) {
        spin_.start();
        break;
      }
}

void ThumbnailGridSheet::ask(int page) {
  auto it = cells_.find(page);
  if (it == cells_.end())
    return;
  // A new number makes any earlier request for this page stale. If a cell leaves under ticket 5
  // and returns under ticket 9, the answer to 5 is dropped.
  it->ticket = ++nextTicket_;
  it->waiting = true;
  spawn(fetch(page, it->ticket));
}

// Waits for one thumbnail and settles the cell. The sheet may be deleted during the wait, so no
// member is touched afterwards until self has been checked, and the cell is looked up again
// because cells_ may have changed.
QCoro::Task<> ThumbnailGridSheet::fetch(int page, quint64 ticket) {
  QPointer<ThumbnailGridSheet> self(this);
  std::optional<QByteArray> bytes;
  if (thumbs_) {
    try {
      QCoro::Task<std::optional<QByteArray>> asking = thumbs_->thumb(page);
      bytes = co_await std::move(asking);
    } catch (const std::exception &) {
      bytes.reset(); // counts as no thumbnail
    }
  }
  if (!self)
    co_return;
  auto it = cells_.find(page);
  if (it == cells_.end() || it->ticket != ticket)
    co_return; // the cell left the view or asked again meanwhile
  if (bytes) {
    it->waiting = false;
    it->picture = QImage::fromData(*bytes);
    it->broken = it->picture.isNull(); // bytes that do not decode: broken at once
  } else if (it->tries >= kRetries) {
    it->waiting = false;
    it->broken = true;
  } else {
    // Asked again right after this frame.
    QTimer::singleShot(0, this, [this, page, ticket] { retry(page, ticket); });
  }
  grid_->viewport()->update(grid_->visualRect(model_->index(page)));
}

void ThumbnailGridSheet::retry(int page, quint64 ticket) {
  auto it = cells_.find(page);
  // The cell may have left the view or been asked for again since the retry was scheduled, so the
  // ticket is checked once more.
  if (it == cells_.end() || it->ticket != ticket || it->tries >= kRetries)
    return;
  ++it->tries;
  ask(page);
}

void ThumbnailGridSheet::tickSpinner() {
  angle_ = (angle_ + 30) % 360;
  bool any = false;
  for (auto it = cells_.cbegin(); it != cells_.cend(); ++it)
    if (it->waiting) {
      any = true;
      // Only the waiting cells are repainted, not the whole grid.
      grid_->viewport()->update(grid_->visualRect(model_->index(it.key())));
    }
  if (!any)
    spin_.stop();
}

QCoro::Task<std::optional<int>> showThumbnailGridSheet(QWidget *anchor, ProviderContainer &,
                                                       PageThumbnails &thumbs, int total, int current,
                                                       bool rtl) {
  auto *sheet = new ThumbnailGridSheet(&thumbs, total, current, rtl);
  QPointer<ThumbnailGridSheet> guard(sheet);
  // The cache belongs to the viewer: when it goes, so does the sheet.
  QObject::connect(anchor, &QObject::destroyed, sheet, [guard] {
    if (guard) {
      // Has to come before dismissSheet(): the anchor is already being destroyed, and the sheet's
      // destructor would otherwise call into a cache that is gone.
      guard->dropCache();
      dismissSheet(guard);
    }
  });
  const SheetOptions options{.heightShare = 0.92};
  std::optional<int> page = co_await showSheet<int>(anchor, sheet, options);
  co_return page;
}

} // namespace parvel
