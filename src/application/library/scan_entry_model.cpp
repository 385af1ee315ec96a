/*
 * Feeds a flat list view with rows built either from one folder's scan or from search hits. Both
 * fill the same row list inside a model reset, so views drop their old indexes, and data() then
 * answers each role from the stored row alone. Folder rows carry badges and no subtitle; hits
 * carry a folder label and no badge.
 */
#include "application/library/scan_entry_model.h"

#include "application/library/library_format.h"
#include "core/i18n/tr.h"
#include "data/local/store/local_store.h"

namespace parvel {

QString hitFolderLabel(const ScanEntry &entry) {
  return entry.parentRel.isEmpty() ? parvel::tr(QStringLiteral("(루트)")) : entry.parentRel;
}

QString imageFolderRel(const QString &relPath) {
  // "a/b/c.png" gives "a/b"; "c.png" has no slash and gives an empty string.
  const qsizetype cut = relPath.lastIndexOf(u'/');
  return cut < 0 ? QString() : relPath.left(cut);
}

QString parentRel(const QString &relDir) {
  return imageFolderRel(relDir);
}

void ScanEntryModel::showFolder(qint64 rootId, QList<ScanEntry> entries, QHash<QString, FileBadge> badges) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(entries.size());
  search_ = false;
  for (ScanEntry &e : entries) {
    Row r;
    // The badge is looked up before the entry is moved into the row, since the move may empty the
    // relPath used as key.
    auto b = badges.constFind(e.relPath);
    if (b != badges.constEnd())
      r.badge = *b;
    r.entry = std::move(e);
    r.rootId = rootId;
    rows_.append(std::move(r));
  }
  endResetModel();
}

void ScanEntryModel::showHits(const QList<ScanHit> &hits) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(hits.size());
  search_ = true;
  for (const ScanHit &h : hits)
    rows_.append(Row{h.entry, h.rootId, std::nullopt, hitFolderLabel(h.entry)});
  endResetModel();
}

void ScanEntryModel::clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

int ScanEntryModel::rowCount(const QModelIndex &parent) const {
  // A valid parent is a row, and rows of a flat list have no children.
  return parent.isValid() ? 0 : int(rows_.size());
}

int ScanEntryModel::rowOf(const QString &relPath) const {
  // The root id is not compared: the first row with this path wins.
  for (qsizetype i = 0; i < rows_.size(); ++i)
    if (rows_[i].entry.relPath == relPath)
      return int(i);
  return -1;
}

QVariant ScanEntryModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size())
    return {};
  const Row &r = rows_.at(index.row());
  switch (role) {
  case Qt::DisplayRole:
    return r.entry.name;
  case KindRole:
    return int(r.entry.isDir ? EntryKind::Dir : r.entry.kind);
  case SubtitleRole:
    return r.subtitle;
  case SizeRole:
    return entrySizeLabel(r.entry.size, r.entry.isDir);
  case ChipRole:
    if (!r.badge)
      return QString();
    // Rounded to whole percent: 36.6 shows as "37%".
    return r.badge->pct ? QString::number(*r.badge->pct, 'f', 0) + u'%'
                        : parvel::tr(QStringLiteral("등록됨"));
  case ChangedRole:
    return r.badge && r.badge->changed;
  case Qt::ToolTipRole:
    return r.badge && r.badge->changed
               ? QVariant(parvel::tr(QStringLiteral("파일이 바뀌었습니다 — 열면 다시 인식합니다")))
               : QVariant();
  case RootIdRole:
    return r.rootId;
  case RelPathRole:
    return r.entry.relPath;
  default:
    return {};
  }
}

} // namespace parvel
