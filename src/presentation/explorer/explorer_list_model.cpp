#include "presentation/explorer/explorer_list_model.h"

#include "core/i18n/tr.h"
#include "core/util/native_names.h"
#include "presentation/explorer/explorer_icons.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/icons.h"

#include <QApplication>
#include <QPainter>

namespace parvel {

using explorer::Entry;

ExplorerListModel::Row ExplorerListModel::entryRow(Entry &&e, bool inSearch) {
  Row r;
  r.kind = RowKind::entry;
  r.inSearch = inSearch;
  r.path = e.path;
  r.entry = std::move(e);
  r.labelled = false;
  return r;
}

const ExplorerListModel::Row &ExplorerListModel::labelled(const Row &r) const {
  if (r.labelled)
    return r;
  r.title = shownName(r.entry.name);
  const QString size = r.entry.isDir ? QString() : explorer::sizeLabel(r.entry.size);
  if (r.inSearch) {
    const QString rel = shownName(explorer::relativeFolder(r.entry.path, searchRoot_));
    r.subtitle = rel.isEmpty() ? size : (size.isEmpty() ? rel : rel + QStringLiteral(" · ") + size);
  } else {
    r.subtitle = size;
  }
  r.labelled = true;
  return r;
}

void ExplorerListModel::setEntries(QList<Entry> entries, const QString &searchRoot) {
  beginResetModel();
  rows_.clear();
  searchRoot_ = searchRoot;
  rows_.reserve(entries.size());
  for (Entry &e : entries)
    rows_.append(entryRow(std::move(e), !searchRoot.isEmpty()));
  endResetModel();
}

void ExplorerListModel::appendEntries(QList<Entry> entries) {
  if (entries.isEmpty())
    return;
  const int first = int(rows_.size());
  beginInsertRows({}, first, first + int(entries.size()) - 1);
  rows_.reserve(rows_.size() + entries.size());
  for (Entry &e : entries)
    rows_.append(entryRow(std::move(e), false));
  endInsertRows();
}

void ExplorerListModel::reorder(const QList<int> &order) {
  if (order.size() != rows_.size())
    return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  QList<Row> sorted;
  sorted.reserve(rows_.size());
  QList<int> newRow(rows_.size(), -1);
  for (int k = 0; k < int(order.size()); ++k) {
    sorted.append(std::move(rows_[order[k]]));
    newRow[order[k]] = k;
  }
  rows_ = std::move(sorted);
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex &i : before)
    after.append(index(newRow.value(i.row(), i.row())));
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ExplorerListModel::setDriveList(const QStringList &favourites, const QList<explorer::Drive> &drives) {
  beginResetModel();
  rows_.clear();
  if (!favourites.isEmpty()) {
    rows_.append({RowKind::heading, {}, parvel::tr(QStringLiteral("즐겨찾기")), {}, {}});
    for (const QString &f : favourites)
      rows_.append({RowKind::favourite, {}, shownName(f), {}, f});
    rows_.append({RowKind::divider, {}, {}, {}, {}});
  }
  for (const explorer::Drive &d : drives)
    rows_.append({RowKind::drive, {}, d.path, d.label, d.path});
  endResetModel();
}

void ExplorerListModel::setSelectMode(bool on, const QSet<QString> &selected) {
  selectMode_ = on;
  selected_ = selected;
  if (!rows_.isEmpty())
    emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

void ExplorerListModel::setClipboard(const QSet<QString> &paths) {
  clipboard_ = paths;
  if (!rows_.isEmpty())
    emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

int ExplorerListModel::rowOfPath(const QString &path) const {
  for (int i = 0; i < rows_.size(); ++i)
    if (rows_[i].path == path && rows_[i].kind != RowKind::heading)
      return i;
  return -1;
}

int ExplorerListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

Qt::ItemFlags ExplorerListModel::flags(const QModelIndex &index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  const RowKind k = rows_[index.row()].kind;
  if (k == RowKind::heading || k == RowKind::divider)
    return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant ExplorerListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size())
    return {};
  const Row &r =
      role == Qt::DisplayRole || role == SubtitleRole ? labelled(rows_[index.row()]) : rows_[index.row()];
  switch (role) {
  case Qt::DisplayRole:
    return r.title;
  case Qt::ToolTipRole:
    return r.path.isEmpty() ? QVariant() : QVariant(shownName(r.path));
  case SubtitleRole:
    return r.subtitle;
  case PathRole:
    return r.path;
  case KindRole:
    return int(r.kind);
  case IsDirRole:
    return r.entry.isDir;
  case OnClipboardRole:
    return r.kind == RowKind::entry && clipboard_.contains(r.path);
  case SelectedRole:
    return selectMode_ && selected_.contains(r.path);
  case Qt::CheckStateRole:
    if (!selectMode_ || r.kind != RowKind::entry)
      return {};
    return selected_.contains(r.path) ? Qt::Checked : Qt::Unchecked;
  default:
    return {};
  }
}

QRect ExplorerRowDelegate::actionsRect(const QRect &row) {
  return QRect(row.right() - kActionsWidth + 1, row.top(), kActionsWidth, row.height());
}

QSize ExplorerRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
  // No width of their own: the list stretches rows to its viewport, so they
  // follow it when the window narrows (a width taken from the first layout
  // would stay and push the actions button behind a scroll bar).
  const auto kind = ExplorerListModel::RowKind(index.data(ExplorerListModel::KindRole).toInt());
  if (kind == ExplorerListModel::RowKind::divider)
    return QSize(1, 9);
  if (kind == ExplorerListModel::RowKind::heading)
    return QSize(1, 28);
  return QSize(1, kRowHeight);
}

void ExplorerRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
  const ColorScheme &scheme = currentColorScheme();
  const auto kind = ExplorerListModel::RowKind(index.data(ExplorerListModel::KindRole).toInt());
  const QRect r = option.rect;
  p->save();
  if (kind == ExplorerListModel::RowKind::divider) {
    p->setPen(scheme.outlineVariant);
    p->drawLine(r.left() + 12, r.center().y(), r.right() - 12, r.center().y());
    p->restore();
    return;
  }
  QFont base = option.font;
  if (kind == ExplorerListModel::RowKind::heading) {
    QFont f = base;
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    p->setFont(f);
    p->setPen(scheme.onSurfaceVariant);
    p->drawText(r.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
    p->restore();
    return;
  }
  const bool selected = index.data(ExplorerListModel::SelectedRole).toBool();
  const bool hovered = option.state & QStyle::State_MouseOver;
  if (selected)
    p->fillRect(r, scheme.secondaryContainer);
  else if (hovered)
    p->fillRect(r, scheme.surfaceContainerHigh);

  int x = r.left() + 12;
  const QVariant check = index.data(Qt::CheckStateRole);
  const QRect lead(x, r.top() + (r.height() - 24) / 2, 24, 24);
  if (check.isValid()) {
    QStyleOptionButton box;
    box.rect = lead.adjusted(3, 3, -3, -3);
    box.state = QStyle::State_Enabled | (check.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    box.palette = option.palette;
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p);
  } else {
    QColor ink = scheme.onSurfaceVariant;
    Icon glyph = explorerIcons::drive;
    if (kind == ExplorerListModel::RowKind::favourite) {
      glyph = explorerIcons::star;
      ink = kAmber;
    } else if (kind == ExplorerListModel::RowKind::entry) {
      const auto *model = static_cast<const ExplorerListModel *>(index.model());
      const explorer::Entry &e = model->row(index.row()).entry;
      glyph = explorerIcons::forEntry(e);
      ink = explorerIcons::inkForEntry(e, scheme.onSurfaceVariant);
      if (index.data(ExplorerListModel::OnClipboardRole).toBool())
        ink = scheme.primary;
    }
    paintIcon(*p, lead, glyph, ink);
  }
  x += 24 + 16;
  const bool actions = kind == ExplorerListModel::RowKind::entry && !check.isValid();
  const int right = r.right() - (actions ? ExplorerRowDelegate::kActionsWidth : 12);
  const QString subtitle = index.data(ExplorerListModel::SubtitleRole).toString();
  QFont title = base;
  p->setFont(title);
  p->setPen(scheme.onSurface);
  const QFontMetrics tm(title);
  QFont small = base;
  small.setPixelSize(11);
  const QFontMetrics sm(small);
  const int textW = std::max(0, right - x);
  if (subtitle.isEmpty()) {
    p->drawText(QRect(x, r.top(), textW, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                tm.elidedText(index.data().toString(), Qt::ElideRight, textW));
  } else {
    const int total = tm.height() + 2 + sm.height();
    const int top = r.top() + (r.height() - total) / 2;
    p->drawText(QRect(x, top, textW, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tm.elidedText(index.data().toString(), Qt::ElideRight, textW));
    p->setFont(small);
    p->setPen(scheme.onSurfaceVariant);
    p->drawText(QRect(x, top + tm.height() + 2, textW, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                sm.elidedText(subtitle, Qt::ElideRight, textW));
  }
  if (actions) {
    const QRect a = actionsRect(r);
    paintIcon(*p, QRect(a.center().x() - 10, a.center().y() - 10, 20, 20), Icon::moreVert,
              scheme.onSurfaceVariant);
  }
  paintCurrentRow(*p, option);
  p->restore();
}

} // namespace parvel
