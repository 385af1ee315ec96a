/*
 * Serves the list's rows from one of two stores, folder or search entries or the fixed rows of the
 * drive list, and paints them. Filling one store empties the other, and a non-empty fixed_ decides
 * which is read. Titles and subtitles are cached by row number, so a change of what a row shows
 * has to clear that cache. Streamed rows are appended, then moved into place by one layout change;
 * other switches reset the model. The delegate reads mostly through the roles, and the mode and
 * clipboard sets reach it that way.
 */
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

// Makes a row's texts on first use and keeps them. The reference points into the hash, so it holds
// until the next insertion or clearing; callers copy from it at once.
const ExplorerListModel::Labels &ExplorerListModel::labels(int i) const {
  const auto found = labels_.constFind(i);
  if (found != labels_.cend())
    return *found;
  const Entry &e = entryAt(i);
  Labels l;
  l.title = shownName(e.name);
  const QString size = e.isDir ? QString() : explorer::sizeLabel(e.size);
  if (!searchRoot_.isEmpty()) {
    const QString rel = shownName(explorer::relativeFolder(e.path, searchRoot_));
    // Joins what there is: folder "sub" and a size give "sub · size", a folder entry gives "sub"
    // alone, and an empty relative folder leaves the size alone.
    l.subtitle = rel.isEmpty() ? size : (size.isEmpty() ? rel : rel + QStringLiteral(" · ") + size);
  } else {
    l.subtitle = size;
  }
  return *labels_.insert(i, std::move(l));
}

ExplorerListModel::Row ExplorerListModel::row(int i) const {
  if (!fixed_.isEmpty())
    return fixed_[i];
  const Labels &l = labels(i);
  const Entry &e = entryAt(i);
  return {RowKind::entry, e, l.title, l.subtitle, e.path};
}

// A full reset: views drop their current row. fixed_ has to be emptied in here, because rowCount
// looks at it first.
void ExplorerListModel::setEntries(QList<Entry> entries, const QString &searchRoot) {
  beginResetModel();
  fixed_.clear();
  remap_.clear();
  labels_.clear();
  searchRoot_ = searchRoot;
  entries_ = std::move(entries);
  endResetModel();
}

void ExplorerListModel::appendEntries(const QList<Entry> &entries) {
  // An empty batch would announce a range whose last row lies before its first.
  if (entries.isEmpty())
    return;
  if (!fixed_.isEmpty())
    setEntries({});
  const int first = int(entries_.size());
  // The last row is inclusive: 50 entries after 100 shown ones are rows 100 to 149. Cached labels
  // stay valid, since earlier rows do not move.
  beginInsertRows({}, first, first + int(entries.size()) - 1);
  entries_.append(entries);
  endInsertRows();
}

// order has to be a permutation of 0 to total - 1. Example: c, a, b were delivered and a, b, c is
// the arrangement, so order is {1, 2, 0} and shownAt becomes {2, 0, 1}: delivered row 0, c,
// belongs at place 2. When the shown rows cannot be the first part of this listing, a reset
// replaces them.
void ExplorerListModel::placeEntries(QList<Entry> arranged, const QList<int> &order) {
  const int have = rowCount();
  const int total = int(order.size());
  if (!fixed_.isEmpty() || !searchRoot_.isEmpty() || arranged.size() != total || have > total) {
    setEntries(std::move(arranged));
    return;
  }
  // shownAt[d] = the place of the d-th delivered row.
  QList<int> shownAt(total, -1);
  for (int k = 0; k < total; ++k)
    shownAt[order[k]] = k;
  // The rows to come are inserted as delivered: row i still shows the i-th
  // delivered entry until the layout change below puts every row in place.
  if (total > have)
    beginInsertRows({}, have, total - 1);
  // With remap_ in place the swap to the arranged list is invisible: in the example row 0 reads
  // entries_[2], still c. If all rows were already delivered, no insertion is announced and this
  // alone keeps the rows steady.
  remap_ = shownAt;
  entries_ = std::move(arranged);
  labels_.clear();
  if (total > have)
    endInsertRows();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  remap_.clear();
  labels_.clear();
  // Read after layoutAboutToBeChanged, because views may create persistent indexes in answer to
  // that signal. A current row on c then moves from 0 to 2 with its entry.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex &i : before)
    after.append(index(shownAt.value(i.row(), i.row())));
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Only the number of entries is compared, so the caller has to vouch for the same order.
// dataChanged instead of a reset keeps the current row and the scroll position.
void ExplorerListModel::fillEntries(QList<Entry> filled) {
  if (!fixed_.isEmpty() || !searchRoot_.isEmpty() || !remap_.isEmpty() || filled.size() != entries_.size() ||
      entries_.isEmpty())
    return;
  entries_ = std::move(filled);
  labels_.clear();
  emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole, SubtitleRole});
}

void ExplorerListModel::setRows(QList<Row> fixed) {
  beginResetModel();
  entries_.clear();
  remap_.clear();
  labels_.clear();
  searchRoot_.clear();
  fixed_ = std::move(fixed);
  endResetModel();
}

void ExplorerListModel::setDriveList(const QStringList &favourites, const QList<explorer::Drive> &drives) {
  QList<Row> rows;
  if (!favourites.isEmpty()) {
    rows.append({RowKind::heading, {}, parvel::tr(QStringLiteral("즐겨찾기")), {}, {}});
    for (const QString &f : favourites)
      rows.append({RowKind::favourite, {}, shownName(f), {}, f});
    rows.append({RowKind::divider, {}, {}, {}, {}});
  }
  for (const explorer::Drive &d : drives)
    rows.append({RowKind::drive, {}, d.path, d.label, d.path});
  setRows(std::move(rows));
}

void ExplorerListModel::setSelectMode(bool on, const QSet<QString> &selected) {
  selectMode_ = on;
  selected_ = selected;
  // An empty list has no last row to name. Without a role list, views take all roles as changed.
  if (rowCount() > 0)
    emit dataChanged(index(0), index(rowCount() - 1));
}

void ExplorerListModel::setClipboard(const QSet<QString> &paths) {
  clipboard_ = paths;
  if (rowCount() > 0)
    emit dataChanged(index(0), index(rowCount() - 1));
}

// A linear search that returns the first match, or -1. In the drive list favourites come first, so
// a path that is also a drive finds its favourite row.
int ExplorerListModel::rowOfPath(const QString &path) const {
  for (int i = 0; i < fixed_.size(); ++i)
    if (fixed_[i].path == path && fixed_[i].kind != RowKind::heading)
      return i;
  for (int i = 0; i < entries_.size(); ++i)
    if (entryAt(i).path == path)
      return i;
  return -1;
}

int ExplorerListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(fixed_.isEmpty() ? entries_.size() : fixed_.size());
}

Qt::ItemFlags ExplorerListModel::flags(const QModelIndex &index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  const RowKind k = fixed_.isEmpty() ? RowKind::entry : fixed_[index.row()].kind;
  // Headings and dividers are enabled but not selectable; they stand between rows and open
  // nothing.
  if (k == RowKind::heading || k == RowKind::divider)
    return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant ExplorerListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const int i = index.row();
  if (!fixed_.isEmpty()) {
    const Row &r = fixed_[i];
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
    case OnClipboardRole:
      return false;
    case SelectedRole:
      return selectMode_ && selected_.contains(r.path);
    default:
      return {};
    }
  }
  const Entry &e = entryAt(i);
  switch (role) {
  case Qt::DisplayRole:
    return labels(i).title;
  case Qt::ToolTipRole:
    return e.path.isEmpty() ? QVariant() : QVariant(shownName(e.path));
  case SubtitleRole:
    return labels(i).subtitle;
  case PathRole:
    return e.path;
  case KindRole:
    return int(RowKind::entry);
  case IsDirRole:
    return e.isDir;
  case OnClipboardRole:
    return clipboard_.contains(e.path);
  case SelectedRole:
    return selectMode_ && selected_.contains(e.path);
  case Qt::CheckStateRole:
    // An invalid value outside selection mode is the sign by which paint draws an icon instead of
    // a check box.
    if (!selectMode_)
      return {};
    return selected_.contains(e.path) ? Qt::Checked : Qt::Unchecked;
  default:
    return {};
  }
}

// QRect::right() is the last pixel inside, hence the + 1: in a row from 0 to 299 the button covers
// 260 to 299.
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
  // The tab divides the scroll position by this same height to find the first row shown, so entry
  // rows must keep it.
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
      // The cast holds while the view uses ExplorerListModel directly; a proxy model in between
      // would break it.
      const auto *model = static_cast<const ExplorerListModel *>(index.model());
      const explorer::Entry &e = model->entryAt(index.row());
      glyph = explorerIcons::forEntry(e);
      ink = explorerIcons::inkForEntry(e, scheme.onSurfaceVariant);
      // The clipboard mark comes last and so wins over the red of a PDF.
      if (index.data(ExplorerListModel::OnClipboardRole).toBool())
        ink = scheme.primary;
    }
    paintIcon(*p, lead, glyph, ink);
  }
  x += 24 + 16;
  // The tab's hit test uses the same condition, entry rows outside selection mode; change both
  // together.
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
    // Both lines are centred as one block: heights 18 and 14 with a gap of 2 make 34, so in a
    // 44-pixel row the title starts at 5 and the subtitle at 25.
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
