#pragma once
// The books tab's list as a model: the series block, the continue card, the
// section labels and one row per book. A row's store reads (progress,
// percentage, page cache, cover file) happen the first time a view asks for
// it, so only rows that are painted cost a query.

#include "domain/models/book.h"
#include "domain/models/library_records.h"
#include "domain/models/reading_progress.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

namespace parvel {

class LocalStore;

// What stands at the start of a row.
enum class RowLeading { cloud, cover, book, pdf, photos, seriesLinked, seriesUnlinked, play, none };

// The second line(s) of a book row: percentage, page part, detail and last read.
QString bookRowSubtitle(const Book &book, const std::optional<ReadingProgress> &progress, double pct,
                        const std::optional<PageCacheEntry> &pageCache, const QDateTime &now);
QString seriesRowSubtitle(const SeriesInfo &series);
QString continueCardSubtitle(double pct, const std::optional<ReadingProgress> &progress,
                             const QDateTime &now);
// Books whose title or author holds the trimmed query, letter case ignored;
// all of them for a blank query.
QList<Book> filterBooks(const QList<Book> &books, const QString &query);
// Series whose title holds the trimmed query, by the same rule.
QList<SeriesInfo> filterSeries(const QList<SeriesInfo> &series, const QString &query);
// The text after the last "/" of a folder path.
QString folderTitle(const QString &path);

class LibraryListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum class Kind { seriesLabel, series, divider, continueCard, historyLabel, book };
  enum Role {
    KindRole = Qt::UserRole + 1,
    SubtitleRole,
    PctRole,
    FavoriteRole,
    LeadingRole,
    CoverPathRole,
    HashRole,
    SelectedRole,
    SelectModeRole,
  };

  explicit LibraryListModel(LocalStore &store, QObject *parent = nullptr);

  // Replaces every row; the per-row reads start afresh.
  void reset(QList<SeriesInfo> series, std::optional<Book> lastRead, QList<Book> books);
  // Shows check boxes and the selected rows.
  void setSelection(bool selectMode, const QSet<QString> &selected);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

  Kind kindAt(int row) const;
  // The book of a book row or of the continue card.
  std::optional<Book> bookAt(int row) const;
  std::optional<SeriesInfo> seriesAt(int row) const;
  int rowOfBook(const QString &hash) const; // -1 when not listed
  int rowOfSeries(qint64 id) const;
  const QList<Book> &books() const { return books_; }
  const QList<SeriesInfo> &series() const { return series_; }
  const std::optional<Book> &lastRead() const { return lastRead_; }
  // How many book rows have had their store reads done (the rows painted).
  qsizetype rowsRead() const { return cache_.size(); }

private:
  struct BookInfo {
    QString subtitle;
    double pct = 0;
    RowLeading leading = RowLeading::book;
    QString cover;
  };
  const BookInfo &infoFor(int bookIndex) const;
  int firstBookRow() const { return int(head_.size()); }

  LocalStore &store_;
  QList<SeriesInfo> series_;
  std::optional<Book> lastRead_;
  QList<Book> books_;
  QList<Kind> head_; // the rows before the first book
  bool selectMode_ = false;
  QSet<QString> selected_;
  mutable QHash<int, BookInfo> cache_;
  mutable std::optional<QString> continueSubtitle_;
  QDateTime now_;
};

} // namespace parvel
