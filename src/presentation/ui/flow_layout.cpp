/*
 * Wraps items into rows with one routine, place(), that serves two callers: heightForWidth() runs
 * it dry to learn the height, and setGeometry() lets it move the items too, so both break rows by
 * the same rule. The layout owns the items given to addItem() and deletes those still held when it
 * is destroyed; takeAt() hands ownership back to the caller.
 */
#include "presentation/ui/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace parvel {

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem *item = takeAt(0))
    delete item;
}

void FlowLayout::addItem(QLayoutItem *item) {
  items_.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size())
    return nullptr;
  return items_.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const {
  return place(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
  // As narrow as the widest item: everything else wraps.
  QSize size;
  for (const QLayoutItem *item : items_)
    size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // One row when there is room for it.
  int width = 0;
  int height = 0;
  for (const QLayoutItem *item : items_) {
    if (item->isEmpty())
      continue;
    width += (width > 0 ? hSpacing_ : 0) + item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int FlowLayout::place(const QRect &rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  for (QLayoutItem *item : items_) {
    if (item->isEmpty())
      continue;
    const QSize hint = item->sizeHint();
    // An item wraps only when x has moved past the row's start, so one wider than the whole row is
    // still placed there. right() is the last column inside the area, hence the + 1. In a width of
    // 100 with spacing 6, items 40 wide start at 0 and 46; the third would run from 92 to 132 and
    // moves down.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + vSpacing_;
      rowHeight = 0;
    }
    if (apply)
      item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + hSpacing_;
    rowHeight = std::max(rowHeight, hint.height());
  }
  // y already contains the top margin, so only the bottom one is added.
  return y + rowHeight - rect.y() + contentsMargins().bottom();
}

} // namespace parvel
