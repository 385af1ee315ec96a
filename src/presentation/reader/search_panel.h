#pragma once

#include "application/providers/provider_container.h"
#include "application/settings/reader_settings.h"
#include "core/text/text_search.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace parvel {

class Spinner;

// The matches of a result as list rows; previews are cut from the text only
// when a row is shown.
class SearchMatchModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role { PreviewRole = Qt::UserRole + 1, PercentRole, StartRole };

  explicit SearchMatchModel(QString text, QObject *parent = nullptr);
  void setMatches(QList<SearchMatch> matches);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  SearchPreview preview(int row) const;

private:
  QString text_;
  QList<SearchMatch> matches_;
};

// Paints a match row: the preview on at most two lines, the match bold on a
// theme-dependent background, the percentage at the right.
class SearchMatchDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void setTheme(ReaderThemeKind kind) { theme_ = kind; }
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
  ReaderThemeKind theme_ = ReaderThemeKind::light;
};

// Searches the open book's whole text in the background and lists the
// matches; a tap jumps there and closes the sheet. New results (or none,
// after clearing) go to onResult for the reader to keep.
class SearchPanel : public QWidget {
  Q_OBJECT
public:
  // Runs the core search; the default does it as a background job.
  using Searcher = std::function<QCoro::Task<SearchResult>(QString text, QString query, bool caseSensitive)>;
  static Searcher backgroundSearcher();

  SearchPanel(ProviderContainer &providers, QString text, std::optional<SearchResult> lastResult,
              std::function<void(qint64)> onJump, std::function<void(std::optional<SearchResult>)> onResult,
              Searcher searcher = backgroundSearcher(), QWidget *parent = nullptr);

  QLineEdit *queryField() const { return query_; }
  QPushButton *searchButton() const { return searchButton_; }
  QCheckBox *caseBox() const { return caseBox_; }
  QPushButton *clearButton() const { return clear_; }
  QListView *matchList() const { return list_; }
  QLabel *countLine() const { return count_; }
  bool busy() const { return busy_; }
  const std::optional<SearchResult> &shownResult() const { return shown_; }
  bool spinnerShown() const;

  void runSearch();
  void clearResult();
  void jumpTo(int row);

protected:
  void showEvent(QShowEvent *event) override;

private:
  QCoro::Task<> search(QString query, bool caseSensitive);
  void showResult(std::optional<SearchResult> result);
  void setBusy(bool busy);
  void applyTheme(ReaderThemeKind kind);

  QString text_;
  std::function<void(qint64)> onJump_;
  std::function<void(std::optional<SearchResult>)> onResult_;
  Searcher searcher_;
  std::optional<SearchResult> shown_;
  bool busy_ = false;
  bool focusQuery_;

  QLineEdit *query_;
  QAction *queryMark_ = nullptr;
  QPushButton *searchButton_;
  Spinner *spinner_;
  QCheckBox *caseBox_;
  QPushButton *clear_;
  QLabel *count_;
  QListView *list_;
  SearchMatchModel *model_;
  SearchMatchDelegate *delegate_;
  Subscription settings_;
};

} // namespace parvel
