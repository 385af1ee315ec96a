#pragma once
// The reader's annotations panel: the open book's bookmarks and highlights,
// jumping, memo editing, deleting, a colour filter and a Markdown export.

#include "presentation/reader/reader_panels.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;
class QToolButton;

namespace parvel {

class BookAnnotations;
class ReaderLibrary;

class BookmarkPanel : public QWidget {
  Q_OBJECT
public:
  // Asks where to save the export; none when cancelled. Tests put their own in.
  using SavePathAsker = std::function<std::optional<QString>(QWidget *parent, QString suggestedName)>;
  // Asks for a bookmark's memo; none when cancelled.
  using MemoAsker = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent, QString memo)>;
  static SavePathAsker dialogSavePathAsker();
  static MemoAsker dialogMemoAsker();

  BookmarkPanel(ProviderContainer &providers, BookmarkPanelArgs args,
                SavePathAsker askPath = dialogSavePathAsker(), MemoAsker askMemo = dialogMemoAsker(),
                QWidget *parent = nullptr);

  int tab() const { return tab_; }
  int filter() const { return filter_; }
  void selectTab(int tab);
  void setFilter(int filter);

  QPushButton *bookmarkChip() const { return bookmarkChip_; }
  QPushButton *highlightChip() const { return highlightChip_; }
  // Hidden when the book has no annotations.
  QToolButton *exportButton() const { return exportButton_; }
  QWidget *filterRow() const { return filterRow_; }
  QList<QAbstractButton *> filterButtons() const { return filterButtons_; }
  QLabel *filterCount() const { return filterCount_; }
  QListView *list() const { return list_; }
  QStandardItemModel *model() const { return model_; }
  QLabel *emptyText() const { return empty_; }
  QSize sizeHint() const override;

  static constexpr int IdRole = Qt::UserRole + 1;
  static constexpr int OffsetRole = Qt::UserRole + 2;
  static constexpr int MemoRole = Qt::UserRole + 3; // the "메모: …" subtitle, empty without a memo
  static constexpr int ColorRole = Qt::UserRole + 4;

  void tapRow(int row);
  QCoro::Task<> deleteRow(int row);
  QCoro::Task<> editMemo(int row);
  QCoro::Task<> exportMarkdown();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void rebuild();

  ProviderContainer &providers_;
  BookmarkPanelArgs args_;
  SavePathAsker askPath_;
  MemoAsker askMemo_;
  std::shared_ptr<BookAnnotations> annotations_;
  std::shared_ptr<ReaderLibrary> library_;
  int tab_ = 0;
  int filter_ = -1;
  QList<Bookmark> bookmarks_;
  QList<Highlight> highlights_;
  QList<Highlight> shownHighlights_;
  QPushButton *bookmarkChip_;
  QPushButton *highlightChip_;
  QToolButton *exportButton_;
  QWidget *filterRow_;
  QList<QAbstractButton *> filterButtons_;
  QLabel *filterCount_;
  QListView *list_;
  QStandardItemModel *model_;
  QLabel *empty_;
  QPoint lastPress_;
};

} // namespace parvel
