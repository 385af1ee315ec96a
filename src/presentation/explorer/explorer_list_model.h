#pragma once
// The explorer tab's rows as a list model (a folder of 50,000 entries stays
// cheap: rows are painted only when seen) and their delegate.

#include "application/explorer/drive_list.h"
#include "application/explorer/explorer_rules.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QStyledItemDelegate>

namespace parvel {

class ExplorerListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum class RowKind { entry, heading, favourite, drive, divider };
  enum Role { PathRole = Qt::UserRole + 1, SubtitleRole, KindRole, IsDirRole, OnClipboardRole, SelectedRole };

  // What one row shows. An entry row's title and subtitle are made the
  // first time the row is read (painted, mostly): a folder of 50,000 files
  // lists without them.
  struct Row {
    RowKind kind = RowKind::entry;
    explorer::Entry entry; // entry rows
    QString title;
    QString subtitle;
    QString path;
  };

  using QAbstractListModel::QAbstractListModel;

  // A folder's entries (the list is shared, not copied); the subtitles of
  // search results show their folder relative to `searchRoot` when it is set.
  void setEntries(QList<explorer::Entry> entries, const QString &searchRoot = {});
  // Rows of a listing that arrives in batches: appended at the end, then the
  // whole folder put in place once, arranged on the listing's worker
  // (arranged[k] = the delivered row order[k]): the rows still to come are
  // inserted and every row moved to its place in one layout change, which
  // moves the view's current row and selection with their entries.
  void appendEntries(const QList<explorer::Entry> &entries);
  void placeEntries(QList<explorer::Entry> arranged, const QList<int> &order);
  // The same rows again, in the same order, now with every size and time:
  // taken in place when they are the rows shown, else ignored.
  void fillEntries(QList<explorer::Entry> filled);
  void setDriveList(const QStringList &favourites, const QList<explorer::Drive> &drives);
  void setSelectMode(bool on, const QSet<QString> &selected);
  void setClipboard(const QSet<QString> &paths);

  Row row(int i) const;
  // The entry of an entry row.
  const explorer::Entry &entryAt(int i) const { return entries_[remap_.isEmpty() ? i : remap_[i]]; }
  int rowOfPath(const QString &path) const;
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
  struct Labels {
    QString title, subtitle;
  };
  const Labels &labels(int i) const;
  void setRows(QList<Row> fixed);

  // Entry rows (a folder or search results) or, for the drive list, fixed rows.
  QList<explorer::Entry> entries_;
  QList<Row> fixed_;
  // While the rest of a listing is inserted: row i shows entries_[remap_[i]].
  QList<int> remap_;
  mutable QHash<int, Labels> labels_; // of the entry rows read so far, by row
  QString searchRoot_;                // of the search results shown, else empty
  bool selectMode_ = false;
  QSet<QString> selected_;
  QSet<QString> clipboard_;
};

// Icon, title and one 11-pixel subtitle line; a check box in selection mode;
// the entry's actions button at the right end otherwise.
class ExplorerRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  static constexpr int kRowHeight = 44;
  static constexpr int kActionsWidth = 40;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  // The actions button's place in a row's rectangle.
  static QRect actionsRect(const QRect &row);
};

} // namespace parvel
