#pragma once
// The home screen's third tab: a file explorer over the local file system.
// It shows the drive list or one folder (folders first), goes into folders,
// up to "/" and then to the drive list, back through a history, to a typed
// path and to favourites; it remembers its folder, favourites, start folder,
// sort and filter in the settings map "explorer", searches names below the
// folder, runs the file commands behind its busy runner and opens readable
// files through the open routines. Listing and search run off the GUI thread.

#include "application/explorer/explorer_listing.h"
#include "application/explorer/explorer_rules.h"
#include "application/providers/provider_container.h"
#include "presentation/explorer/explorer_dialogs.h"

#include <QCoroTask>
#include <QFutureWatcher>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QTimer;
class QToolButton;

namespace parvel {

class ExplorerListModel;
class Spinner;

class ExplorerTab : public QWidget {
  Q_OBJECT
public:
  explicit ExplorerTab(ProviderContainer &ref, QWidget *parent = nullptr);
  ~ExplorerTab() override;

  // --- what it shows (for the home screen and tests) ---
  const std::optional<QString> &folder() const { return path_; }
  const QList<explorer::Entry> &entries() const { return entries_; }
  // The rows' entries: search results while they are shown, else the folder's.
  const QList<explorer::Entry> &shown() const;
  const explorer::History &history() const { return history_; }
  const QStringList &favourites() const { return favs_; }
  const std::optional<QString> &startFolder() const { return home_; }
  const QString &sortKey() const { return sort_; }
  const QSet<QString> &filter() const { return filter_; }
  bool searchMode() const { return searchMode_; }
  bool searching() const { return searching_ > 0; }
  bool searchCapped() const { return searchCapped_; }
  bool selectMode() const { return selectMode_; }
  const QSet<QString> &selected() const { return selected_; }
  QStringList selectedOrdered() const;
  // A listing job is running: the folder is not shown whole and in order yet.
  bool listing() const { return listing_; }
  // The folder is shown whole, but the sizes and times of rows out of view
  // are still read (a big folder ordered by name or type).
  bool filling() const { return filling_; }
  // Batches of the current listing applied so far (its first rows come
  // before the rest while a big folder is read).
  int listingBatches() const { return listingBatches_; }
  // Busy-runner jobs finished so far.
  int jobsDone() const { return jobsDone_; }
  // The dialog of the running (or last) paste, while it exists.
  TransferDialog *transferDialog() const { return transferDialog_; }
  QString statusText() const;
  QString errorLine() const;

  QListView *list() const { return list_; }
  ExplorerListModel *model() const { return model_; }
  QLineEdit *searchField() const { return searchField_; }
  // The entry actions menu last opened (by the row's button or a right click).
  QMenu *actionMenu() const { return actionMenu_; }
  QToolButton *button(const QString &objectName) const;

  // --- operations (the controls call these) ---
  void enter(const QString &path);
  void goUp();
  void goBack();
  void refresh();
  void runSearch(const QString &text);
  void exitSearch();
  void enterSelect(const QString &path);
  void toggleSelect(const QString &path);
  void exitSelect();
  void selectAll();
  // Opens the actions menu of one row at the row.
  void openActionMenu(int row);
  // Activates a row as a tap does.
  void activateRow(int row);

signals:
  void listed();                        // a listing (or the drive list) was applied
  void batchApplied();                  // one batch of a folder's listing was applied
  void filled();                        // the shown folder's every size and time came in
  void searchFinished();                // a search applied its results or failed
  void jobFinished();                   // a busy-runner job ended
  void fileOpened(const QString &path); // an open routine returned

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  QWidget *buildToolbar();
  QWidget *buildSelectionBar();
  QWidget *buildSearchRow();
  void updateChrome();
  void showStatus();
  void rebuildRows();
  void updateMarks();
  void saveSettings();
  void onRequest(const std::optional<QString> &path);

  void applyBatch(const explorer::ListingBatch &batch);
  void stopListing();
  QCoro::Task<> searchTask(QString query);
  QCoro::Task<> openFile(explorer::Entry entry);
  QCoro::Task<> editPath();
  QCoro::Task<> withBusy(std::function<QCoro::Task<>()> job);
  void itemMenu(const explorer::Entry &entry, const QString &value);
  void clipSelected(bool cut);
  QCoro::Task<> paste();
  QCoro::Task<> deleteEntry(explorer::Entry entry);
  QCoro::Task<> deleteSelected();
  QCoro::Task<> renameEntry(explorer::Entry entry);
  QCoro::Task<> newFolder();
  QCoro::Task<> zipSelected();
  QCoro::Task<> unzipSelected();
  void onSortMenu();
  void onFilterMenu();
  void onFavMenu();
  void onMoreMenu();
  void pruneSelection();
  void toggleFilter(const QString &value);

  ProviderContainer &ref_;
  // State
  std::optional<QString> path_;
  QList<explorer::Entry> entries_;
  std::optional<QString> error_;
  QStringList favs_;
  std::optional<QString> home_;
  QString sort_ = QStringLiteral("name");
  QSet<QString> filter_;
  bool selectMode_ = false;
  QSet<QString> selected_;
  explorer::History history_;
  bool searchMode_ = false;
  QString query_;
  std::optional<QList<explorer::Entry>> searchResults_;
  int searching_ = 0;
  bool searchCapped_ = false;
  bool listing_ = false;
  bool filling_ = false;
  // The view's top row, read by the listing job for the rows whose stats it
  // reads before it hands the folder over.
  std::shared_ptr<explorer::StatsLater> statsLater_ = std::make_shared<explorer::StatsLater>();
  quint64 listGeneration_ = 0;
  int listingBatches_ = 0;
  // Whether the running listing shows its rows as they arrive (a folder
  // entered afresh) or swaps in the whole folder at the end (a refresh).
  bool streamRows_ = false;
  QFutureWatcher<explorer::ListingBatch> *listingWatch_ = nullptr;
  int jobsDone_ = 0;
  QPointer<TransferDialog> transferDialog_;

  // Widgets
  QWidget *toolbar_ = nullptr;
  QWidget *selectionBar_ = nullptr;
  QWidget *searchRow_ = nullptr;
  QToolButton *upButton_ = nullptr;
  QToolButton *pathButton_ = nullptr;
  QToolButton *pasteButton_ = nullptr;
  QToolButton *searchButton_ = nullptr;
  QToolButton *sortButton_ = nullptr;
  QToolButton *filterButton_ = nullptr;
  QToolButton *favButton_ = nullptr;
  QToolButton *moreButton_ = nullptr;
  QMenu *sortMenu_ = nullptr;
  QMenu *filterMenu_ = nullptr;
  QMenu *favMenu_ = nullptr;
  QMenu *moreMenu_ = nullptr;
  QMenu *actionMenu_ = nullptr;
  QLabel *selectCount_ = nullptr;
  QToolButton *unzipSelButton_ = nullptr;
  QLineEdit *searchField_ = nullptr;
  Spinner *searchSpinner_ = nullptr;
  QToolButton *searchGo_ = nullptr;
  QLabel *errorLabel_ = nullptr;
  QListView *list_ = nullptr;
  ExplorerListModel *model_ = nullptr;
  QLabel *status_ = nullptr;
  QString statusFull_;
  QString pathFull_;
  QTimer *pressTimer_ = nullptr;
  QPoint pressAt_;
  int pressRow_ = -1;
  bool longPressed_ = false;
  // The press is the second of a double-click (the platform's interval and
  // distance): its release opens nothing, since the first click's open may
  // already have put another listing, or another screen, under the pointer.
  bool secondOfDoubleClick_ = false;
  Subscription request_;
};

} // namespace parvel
