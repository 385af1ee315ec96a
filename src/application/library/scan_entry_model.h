#pragma once
// The folder tab's rows: the scanned entries of one folder with their badges,
// or the hits of a name search with the folder each lies in.

#include "domain/models/library_records.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <optional>

namespace parvel {

// "(루트)" for a file at the top of its root, else its folder below the root.
QString hitFolderLabel(const ScanEntry &entry);
// The folder an image file's book is: its parent below the root, empty for the root itself.
QString imageFolderRel(const QString &relPath);
// One level up: the text before the last "/", or empty.
QString parentRel(const QString &relDir);

class ScanEntryModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role {
    KindRole = Qt::UserRole + 1, // EntryKind
    SubtitleRole,
    SizeRole,    // the size label
    ChipRole,    // "등록됨", "37%" or empty without a badge
    ChangedRole, // the file changed since it was opened
    RootIdRole,
    RelPathRole,
  };

  using QAbstractListModel::QAbstractListModel;

  void showFolder(qint64 rootId, QList<ScanEntry> entries, QHash<QString, FileBadge> badges);
  void showHits(const QList<ScanHit> &hits);
  void clear();

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

  const ScanEntry &entryAt(int row) const { return rows_.at(row).entry; }
  qint64 rootIdAt(int row) const { return rows_.at(row).rootId; }
  std::optional<FileBadge> badgeAt(int row) const { return rows_.at(row).badge; }
  bool isSearch() const { return search_; }
  int rowOf(const QString &relPath) const;

private:
  struct Row {
    ScanEntry entry;
    qint64 rootId = 0;
    std::optional<FileBadge> badge;
    QString subtitle;
  };
  QList<Row> rows_;
  bool search_ = false;
};

} // namespace parvel
