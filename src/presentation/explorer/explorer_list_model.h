#pragma once
// The explorer tab's rows as a list model (a folder of 50,000 entries stays
// cheap: rows are painted only when seen) and their delegate.

#include "application/explorer/drive_list.h"
#include "application/explorer/explorer_rules.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStyledItemDelegate>

namespace parvel {

class ExplorerListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum class RowKind { entry, heading, favourite, drive, divider };
  enum Role { PathRole = Qt::UserRole + 1, SubtitleRole, KindRole, IsDirRole, OnClipboardRole, SelectedRole };

  struct Row {
    RowKind kind = RowKind::entry;
    explorer::Entry entry; // entry rows
    // An entry row's title and subtitle are made the first time the row is
    // read (painted, mostly): a folder of 50,000 files lists without them.
    mutable QString title;
    mutable QString subtitle;
    QString path;
    mutable bool labelled = true;
    bool inSearch = false; // a search result: its subtitle names its folder
  };

  using QAbstractListModel::QAbstractListModel;

  // A folder's entries; the subtitles of search results show their folder
  // relative to `searchRoot` when it is set.
  void setEntries(QList<explorer::Entry> entries, const QString &searchRoot = {});
  // Rows of a listing that arrives in batches: appended at the end, then put
  // in their final order once (order[k] = the row shown k-th), which moves
  // the view's current row and selection with their entries.
  void appendEntries(QList<explorer::Entry> entries);
  void reorder(const QList<int> &order);
  void setDriveList(const QStringList &favourites, const QList<explorer::Drive> &drives);
  void setSelectMode(bool on, const QSet<QString> &selected);
  void setClipboard(const QSet<QString> &paths);

  const Row &row(int i) const { return labelled(rows_[i]); }
  int rowOfPath(const QString &path) const;
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
  static Row entryRow(explorer::Entry &&e, bool inSearch);
  const Row &labelled(const Row &r) const;
  QList<Row> rows_;
  QString searchRoot_; // of the search results shown, else empty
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
