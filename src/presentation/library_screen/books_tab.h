#pragma once
// The home screen's first tab: the library's books and series. One list
// view over LibraryListModel (never a widget per book): the series block,
// the continue card and one row per book, with the header's counts, sort,
// filter and selection mode above it. Each book row carries its menu
// (favourite, upload, OCR, relink, remove), each series row its own.

#include "application/library/early_library.h"
#include "application/library/library_actions.h"
#include "application/library/library_list_model.h"
#include "application/providers/provider_container.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace parvel {

class CoverLoader;
class LibraryListView;

class BooksTab : public QWidget {
  Q_OBJECT
public:
  explicit BooksTab(ProviderContainer &ref, QWidget *parent = nullptr);
  ~BooksTab() override;

  LibraryListModel *model() const { return model_; }
  LibraryListView *list() const { return list_; }
  QLineEdit *filterField() const { return filter_; }
  QLabel *countLabel() const { return countLabel_; }
  QLabel *emptyLabel() const { return empty_; }
  QToolButton *sortButton() const { return sortButton_; }
  QMenu *sortMenu() const { return sortMenu_; }
  QToolButton *selectModeButton() const { return selectModeButton_; }
  QPushButton *addSeriesButton() const { return addSeriesButton_; }
  QLabel *selectedLabel() const { return selectedLabel_; }
  QPushButton *selectAllButton() const { return selectAllButton_; }
  QPushButton *removeSelectedButton() const { return removeSelectedButton_; }
  QToolButton *exitSelectButton() const { return exitSelectButton_; }
  CoverLoader *covers() const { return covers_; }

  bool selectMode() const { return selectMode_; }
  // In the order the books were selected.
  QStringList selected() const { return selected_; }
  // The menu open now (a row's or the sort menu), or null.
  QMenu *openMenu() const { return openMenu_; }
  // Reads the library, the series and the last-read book again.
  void reload();
  // Back to the state of a fresh tab (shown again after another tab).
  void resetState();

signals:
  // A menu command or an open has ended (for tests and the screen).
  void commandFinished(const QString &command);

private:
  QWidget *buildHeader();
  void applyFilter();
  void updateHeader();
  void setSelectMode(bool on);
  void toggle(const QString &hash);
  void onTapped(int row);
  void onLongPressed(int row);
  void showRowMenu(int row, QPoint globalPos);
  void buildSortMenu();
  void chooseSort(int sort);
  void runCommand(QString value, int row);
  // The first rows of a library read while the window was made, then the
  // whole list once it is read.
  QCoro::Task<> showEarlyRows(QFuture<LibraryFirstRows> first);
  QCoro::Task<> loadLibrary();
  QCoro::Task<> bookCommand(QString value, Book book);
  QCoro::Task<> seriesCommand(QString value, SeriesInfo series);
  QCoro::Task<> upload(Book book);
  QCoro::Task<> ocr(Book book);
  QCoro::Task<> relink(Book book);
  QCoro::Task<> confirmRemove(Book book);
  QCoro::Task<> removeSelected();
  QCoro::Task<> addSeries();
  QCoro::Task<> open(int row);
  // A store or service failure of a command: one line, the list untouched.
  void failed(const std::exception &e);

  ProviderContainer &ref_;
  LibraryActions actions_;
  LibraryListModel *model_ = nullptr;
  LibraryListView *list_ = nullptr;
  CoverLoader *covers_ = nullptr;
  QStackedWidget *body_ = nullptr;
  QLabel *empty_ = nullptr;
  QLineEdit *filter_ = nullptr;
  QWidget *normalHeader_ = nullptr;
  QWidget *selectHeader_ = nullptr;
  QLabel *countLabel_ = nullptr;
  QToolButton *selectModeButton_ = nullptr;
  QPushButton *addSeriesButton_ = nullptr;
  QToolButton *sortButton_ = nullptr;
  QMenu *sortMenu_ = nullptr;
  QLabel *selectedLabel_ = nullptr;
  QPushButton *selectAllButton_ = nullptr;
  QPushButton *removeSelectedButton_ = nullptr;
  QToolButton *exitSelectButton_ = nullptr;
  QPointer<QMenu> openMenu_;

  QList<Book> library_;       // libraryProvider's list
  qsizetype earlyTotal_ = -1; // the library's size while only its first rows are in
  bool listening_ = false;    // the whole list is in and followed
  QList<SeriesInfo> series_;
  std::optional<Book> lastRead_;
  bool selectMode_ = false;
  QStringList selected_;
  Subscription libraryWatch_;
};

} // namespace parvel
