/*
 * Covers a whole window with a translucent black widget and keeps a centred panel at its bottom
 * edge. showSheetAny creates the overlay, shows it and suspends on its awaiter; finish ends that
 * wait, and a scrim press, Escape, closeSheet and dismissSheet all go through it. An event filter
 * on the window calls place again when the window's size or layout changes. The overlay deletes
 * itself after finish and takes the panel with it, so callers own neither.
 */
#include "presentation/ui/bottom_sheet.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace parvel {

namespace {
constexpr int kMaxWidth = 640;
constexpr double kScrimOpacity = 0.32;
} // namespace

SheetOverlay::SheetOverlay(QWidget *window, QWidget *panel, SheetOptions options)
    : QWidget(window), window_(window), frame_(new QWidget(this)), panel_(panel), options_(options) {
  setFocusPolicy(Qt::StrongFocus);
  // The #sheetPanel and #sheetHandle rules of the application style sheet find their widgets by
  // these object names.
  frame_->setObjectName(QStringLiteral("sheetPanel"));
  frame_->setAttribute(Qt::WA_StyledBackground);
  auto *layout = new QVBoxLayout(frame_);
  layout->setContentsMargins(0, 12, 0, 0);
  layout->setSpacing(8);
  auto *handle = new QWidget(frame_);
  handle->setObjectName(QStringLiteral("sheetHandle"));
  handle->setAttribute(Qt::WA_StyledBackground);
  handle->setFixedSize(32, 4);
  layout->addWidget(handle, 0, Qt::AlignHCenter);
  // Adding the panel to the layout makes frame_ its parent; the stretch of 1 gives it the height
  // left under the handle.
  layout->addWidget(panel, 1);
  window->installEventFilter(this);
  place();
}

SheetOverlay::~SheetOverlay() {
  if (window_)
    window_->removeEventFilter(this);
}

void SheetOverlay::finish(std::any value) {
  if (finished_)
    return;
  // Set before complete, so that a second finish made while complete is still running returns at
  // once.
  finished_ = true;
  done_.complete(std::move(value));
  hide();
  // Deferred, because finish can be called from this overlay's own event handlers or from a
  // control in the panel, whose code is still on the stack.
  deleteLater();
}

void SheetOverlay::place() {
  if (!window_)
    return;
  const QRect area = window_->rect();
  setGeometry(area);
  // A window 1000 wide gets a frame of 640 with 180 free on each side; one 400 wide is filled.
  const int width = qMin(area.width(), kMaxWidth);
  // Content that wraps (chips, long labels) needs the height of its width.
  const int wanted = frame_->hasHeightForWidth()
                         ? std::max(frame_->sizeHint().height(), frame_->heightForWidth(width))
                         : frame_->sizeHint().height();
  // The first option that applies wins. In a window 800 high, a heightShare of 0.5 gives 400 and
  // expanded gives 680; fitContent stops at 800 and the default at 450.
  int height;
  if (options_.heightShare > 0)
    height = int(area.height() * qMin(options_.heightShare, 1.0));
  else if (options_.expanded)
    height = int(area.height() * 0.85);
  else if (options_.fitContent)
    height = qMin(wanted, area.height());
  else
    height = qMin(wanted, area.height() * 9 / 16);
  frame_->setGeometry((area.width() - width) / 2, area.height() - height, width, height);
}

bool SheetOverlay::eventFilter(QObject *watched, QEvent *event) {
  if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    place();
  return QWidget::eventFilter(watched, event);
}

bool SheetOverlay::focusNextPrevChild(bool next) {
  // The focus chain is the window's: walked unrestricted it runs on into the
  // screen under the scrim, which takes no input while the sheet is open.
  const auto takesTab = [this](QWidget *w) {
    return frame_->isAncestorOf(w) && w->isVisible() && w->isEnabled() && !w->focusProxy() &&
           (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
  };
  QWidget *from = QApplication::focusWidget();
  if (!from || !frame_->isAncestorOf(from))
    from = this;
  // The chain is a ring, so the walk ends when it is back at its start. From the sheet's last
  // control it passes over the screen's widgets until it comes round to the first.
  for (QWidget *w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
       w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
    if (takesTab(w)) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  // Nothing else to go to: the focus stays where it is, inside the sheet.
  if (from == this)
    setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void SheetOverlay::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QColor scrim(Qt::black);
  scrim.setAlphaF(float(kScrimOpacity));
  p.fillRect(rect(), scrim);
}

// Qt hands a press that a widget ignores to its parent, so one on a bare part of the panel can
// arrive here too; the geometry test keeps it from closing the sheet.
void SheetOverlay::mousePressEvent(QMouseEvent *event) {
  // Only presses on the scrim reach here: the panel takes its own.
  if (options_.dismissible && !frame_->geometry().contains(event->position().toPoint()))
    finish(std::any());
  event->accept();
}

void SheetOverlay::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape && options_.dismissible) {
    finish(std::any());
    return;
  }
  event->accept(); // nothing reaches the screen below
}

QCoro::Task<std::any> detail::showSheetAny(QWidget *anchor, QWidget *panel, SheetOptions options) {
  auto *overlay = new SheetOverlay(anchor->window(), panel, options);
  // Taken before the sheet can finish. The overlay may be deleted by the time the wait ends, so
  // nothing after it goes through the overlay.
  auto result = overlay->result();
  overlay->show();
  overlay->raise();
  panel->setFocus();
  // When the panel does not take the focus the overlay does, otherwise Escape and Tab would still
  // go to the screen below.
  if (!panel->hasFocus())
    overlay->setFocus();
  co_return co_await result;
}

SheetOverlay *sheetOf(QWidget *inside) {
  for (QWidget *w = inside; w; w = w->parentWidget())
    if (auto *sheet = qobject_cast<SheetOverlay *>(w))
      return sheet;
  return nullptr;
}

void dismissSheet(QWidget *inside) {
  if (SheetOverlay *sheet = sheetOf(inside))
    sheet->finish(std::any());
}

bool hasOpenSheet(const QWidget *window) {
  if (!window)
    return false;
  // Sheets are direct children of the top-level window. A finished one remains a child until its
  // deferred deletion but is hidden at once, so visibility decides.
  for (const SheetOverlay *s : window->findChildren<SheetOverlay *>(Qt::FindDirectChildrenOnly))
    if (s->isVisible())
      return true;
  return false;
}

} // namespace parvel
