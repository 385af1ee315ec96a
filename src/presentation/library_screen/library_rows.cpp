/*
 * Draws list rows, turns raw mouse and key events into row signals, and supplies cover images to
 * the painters. A press records its row, and the move, timer and release handlers then decide
 * between a long press, a menu press and a tap. Covers are asked for while painting: a miss queues
 * the key, a small pool decodes it, and a signal reports when asking again will give the result.
 * The loader's containers are touched only on its own thread; workers get copies.
 */
#include "presentation/library_screen/library_rows.h"

#include "core/util/file_open.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/color_scheme.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <climits>

namespace parvel {

namespace rowgeom {
QRect menuRect(const QRect &row) {
  // QRect::right() is left + width - 1, so a row 400 wide from 0 gives 399 - 40 - 4 = 355 and a
  // button over 355 to 394.
  return QRect(row.right() - kMenuWidth - 4, row.top(), kMenuWidth, row.height());
}
QRect checkRect(const QRect &row) {
  return QRect(row.left() + 8, row.top(), kCheckWidth, row.height());
}
} // namespace rowgeom

bool isFolderLink(const QString &path) {
  const QFileInfo fi(path);
  // isDir() follows the link, so a dangling link or a link to a file gives false.
  return fi.isSymLink() && fi.isDir();
}

void LibraryRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const {
  // The row painters change pen and font without putting them back; save and restore keep that
  // from reaching the next row.
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  paintRow(p, opt, index);
  paintCurrentRow(*p, opt);
  p->restore();
}

void LibraryRowDelegate::paintHover(QPainter *p, const QStyleOptionViewItem &opt) {
  if (!(opt.state & QStyle::State_MouseOver))
    return;
  QColor hover = currentColorScheme().primary;
  hover.setAlphaF(0.06f);
  p->fillRect(opt.rect, hover);
}

void LibraryRowDelegate::paintTexts(QPainter *p, const QRect &area, const RowTexts &t) {
  const QFontMetrics tm(t.titleFont), sm(t.subtitleFont);
  const QStringList lines = t.subtitle.isEmpty() ? QStringList() : t.subtitle.split(u'\n');
  // With a title 20 high and two subtitle lines of 15, the block is 20 + 2 + 30 = 52, so an area
  // of 72 starts it 10 down. A block taller than its area starts at the top.
  const int total = tm.height() + (lines.isEmpty() ? 0 : 2 + int(lines.size()) * sm.height());
  int y = area.top() + qMax(0, (area.height() - total) / 2);
  int x = area.left();
  if (t.star) {
    paintIcon(*p, QRectF(x, y + (tm.height() - 16) / 2.0, 16, 16), Icon::star, *t.star);
    // Only the title moves, by the 16 pixel star and a gap of 4; subtitle lines still start at the
    // area's left edge.
    x += 20;
  }
  const int titleWidth = area.right() - x;
  p->setFont(t.titleFont);
  p->setPen(t.titleColor);
  p->drawText(QRect(x, y, titleWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
              tm.elidedText(t.title, t.elide, titleWidth));
  y += tm.height() + 2;
  p->setFont(t.subtitleFont);
  p->setPen(t.subtitleColor);
  for (const QString &line : lines) {
    p->drawText(QRect(area.left(), y, area.width(), sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                sm.elidedText(line, t.elide, area.width()));
    y += sm.height();
  }
}

LibraryListView::LibraryListView(QWidget *parent) : QListView(parent) {
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  verticalScrollBar()->setSingleStep(24);
  longPress_.setSingleShot(true);
  longPress_.setInterval(500);
  connect(&longPress_, &QTimer::timeout, this, [this] {
    // A press of another button clears pressRow_ without stopping the timer, so the timeout can
    // arrive with no row.
    if (pressRow_ < 0)
      return;
    longFired_ = true;
    emit rowLongPressed(pressRow_);
  });
}

void LibraryListView::setRowsToCome(qsizetype rows, int rowHeight) {
  // Multiplied in 64 bits, since a long list's pixel height can exceed an int.
  const qint64 height = qint64(std::max<qsizetype>(rows, 0)) * std::max(rowHeight, 0);
  if (height == heightToCome_)
    return;
  heightToCome_ = height;
  // Only a policy this class switched on is undone; one set from outside stays.
  if (height == 0 && holdsScrollBar_) {
    // The rows are the model's now: the bar as they need it.
    holdsScrollBar_ = false;
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  updateGeometries();
}

void LibraryListView::updateGeometries() {
  // The base must run first: it lays out the model's rows and sets a range for them alone, which
  // is then widened. With 2000 pixels laid out, 8000 to come and a viewport of 600, the maximum
  // becomes 9400.
  QListView::updateGeometries();
  if (heightToCome_ <= 0 || model() == nullptr || model()->rowCount() == 0)
    return;
  const qint64 whole = qint64(contentsSize().height()) + heightToCome_;
  const int maximum = int(std::clamp<qint64>(whole - viewport()->height(), 0, INT_MAX));
  // The view shows a bar only for the rows it has: the whole list's is
  // shown while they come.
  if (maximum > 0 && verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn) {
    holdsScrollBar_ = true;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  verticalScrollBar()->setRange(0, maximum);
}

std::pair<int, int> LibraryListView::visibleRows() const {
  const QModelIndex first = indexAt(QPoint(1, 1));
  // An empty list gives no index here, and neither does a view scrolled past the model's rows into
  // the space of those to come.
  if (!first.isValid())
    return {-1, -1};
  QModelIndex last = indexAt(QPoint(1, viewport()->height() - 2));
  // Rows that end above the viewport's bottom leave no index there, so the model's last row is
  // taken: five short rows give {0, 4}.
  const int lastRow = last.isValid() ? last.row() : model()->rowCount() - 1;
  return {first.row(), lastRow};
}

void LibraryListView::mousePressEvent(QMouseEvent *event) {
  QListView::mousePressEvent(event);
  pressRow_ = -1;
  longFired_ = false;
  if (event->button() != Qt::LeftButton)
    return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid())
    return;
  pressRow_ = index.row();
  pressAt_ = event->position().toPoint();
  // A press on the menu button starts no long press, but pressRow_ is kept so that the release can
  // report it.
  if (!(hasMenu_ && hasMenu_(pressRow_) && rowgeom::menuRect(visualRect(index)).contains(pressAt_)))
    longPress_.start();
}

void LibraryListView::mouseMoveEvent(QMouseEvent *event) {
  QListView::mouseMoveEvent(event);
  // Clearing the row cancels the tap as well as the long press. A move of 8 across and 5 down
  // counts 13 and cancels; exactly 12 does not.
  if (pressRow_ >= 0 && (event->position().toPoint() - pressAt_).manhattanLength() > 12) {
    longPress_.stop();
    pressRow_ = -1;
  }
}

void LibraryListView::mouseReleaseEvent(QMouseEvent *event) {
  QListView::mouseReleaseEvent(event);
  longPress_.stop();
  // Copied and cleared before any signal goes out, so every exit leaves no press pending. A long
  // press that already fired is not also a tap.
  const int row = pressRow_;
  pressRow_ = -1;
  if (event->button() != Qt::LeftButton || row < 0 || longFired_)
    return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid() || index.row() != row)
    return;
  const QRect rect = visualRect(index);
  if (hasMenu_ && hasMenu_(row) && rowgeom::menuRect(rect).contains(event->position().toPoint())) {
    emit menuPressed(row, viewport()->mapToGlobal(rowgeom::menuRect(rect).bottomLeft()));
    return;
  }
  emit rowTapped(row);
}

void LibraryListView::keyPressEvent(QKeyEvent *event) {
  const QModelIndex current = currentIndex();
  if (current.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    emit rowTapped(current.row());
    return;
  }
  if (current.isValid() && event->key() == Qt::Key_Menu) {
    emit menuPressed(current.row(), viewport()->mapToGlobal(visualRect(current).center()));
    return;
  }
  QListView::keyPressEvent(event);
}

namespace {

// One shared pool: cover decodes never crowd out the loaders' jobs.
QThreadPool &coverPool() {
  // The pool is never deleted, so no destructor waits for a running decode at exit.
  static QThreadPool *pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

QImage decodeCover(const QString &path, QSize box) {
  // A cover that is not a regular file (a FIFO would hold the pool's thread) shows none.
  QFile file;
  if (!openRegularFile(file, path))
    return {};
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && !full.isEmpty()) {
    // Refuse absurd declared sizes before decoding anything.
    if (qint64(full.width()) * full.height() > 100'000'000)
      return {};
    reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatio));
  }
  QImage img = reader.read();
  // The reader scales before it applies the stored orientation, so a quarter turn can overflow the
  // box: for a box of 80 by 120, 2000 by 3000 is read at 80 by 120, turns into 120 by 80, and is
  // shrunk here to 80 by 53.
  if (!img.isNull() && (img.width() > box.width() || img.height() > box.height()))
    img = img.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return img;
}

} // namespace

// Each pixmap costs 1 in the cache, so it holds 400; a key pushed out is decoded again when next
// asked for.
CoverLoader::CoverLoader(QSize size, QObject *parent) : QObject(parent), size_(size), cache_(400) {}

CoverLoader::~CoverLoader() = default;

QPixmap CoverLoader::cover(const QString &key, const QString &path) {
  if (QPixmap *p = cache_.object(key))
    return *p;
  // A failed key is not tried again while this loader lives.
  if (failed_.contains(key) || inFlight_.contains(key))
    return {};
  if (!queued_.contains(key)) {
    queued_.insert(key, path);
    order_.append(key);
  }
  // Deferred to the event loop, so no decode is started from inside the paint that asks.
  QTimer::singleShot(0, this, [this] { pump(); });
  return {};
}

void CoverLoader::pump() {
  while (inFlight_.size() < 2 && !order_.isEmpty()) {
    // The newest request first: it is the row in view now.
    const QString key = order_.takeLast();
    // The key leaves both order_ and queued_ here, so one dropped as unwanted can be queued afresh
    // by a later cover() call. If A, B and C were asked for in turn, C and B start and A waits for
    // a free slot.
    const QString path = queued_.take(key);
    if (wanted_ && !wanted_(key))
      continue;
    inFlight_.insert(key);
    ++started_;
    auto *watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture so that a fast decode's finish is not missed. The result is
    // stored before loaded goes out, so a repaint finds it, and pump() then refills the freed
    // slot.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
      const QImage img = watcher->result();
      watcher->deleteLater();
      inFlight_.remove(key);
      if (img.isNull())
        failed_.insert(key);
      else
        cache_.insert(key, new QPixmap(QPixmap::fromImage(img)));
      emit loaded(key);
      pump();
    });
    const QSize box = size_ * 2; // sharp on a 2x screen
    // The job captures only copies and no loader pointer, so it can outlive the loader.
    watcher->setFuture(QtConcurrent::run(&coverPool(), [path, box] { return decodeCover(path, box); }));
  }
}

} // namespace parvel
