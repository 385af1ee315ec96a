#pragma once
// The home screen's second tab: the library folders through their scan
// index. One root in view with a current folder inside it, the scanned
// entries with badges for files opened before, a name search over every
// root, and a menu that switches, adds, rescans, relocates and removes roots
// and registers the current folder as a series. Scans run through
// LibraryScans (a worker, one per root at a time) while the tab stays usable.

#include "application/library/library_actions.h"
#include "application/library/scan_entry_model.h"
#include "application/providers/provider_container.h"
#include "domain/models/library_records.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace parvel {

class LibraryListView;
class LinearProgress;
class LibraryScans;

class FolderTab : public QWidget {
  Q_OBJECT
public:
  explicit FolderTab(ProviderContainer &ref, QWidget *parent = nullptr);
  ~FolderTab() override;

  const std::optional<LibraryRoot> &root() const { return root_; }
  const QString &relDir() const { return relDir_; }
  bool scanning() const { return scanning_; }
  bool searching() const;
  ScanEntryModel *model() const { return model_; }
  LibraryListView *list() const { return list_; }
  QLineEdit *searchField() const { return search_; }
  QToolButton *upButton() const { return upButton_; }
  QLabel *pathLabel() const { return pathLabel_; }
  QLabel *scanLabel() const { return scanLabel_; }
  LinearProgress *spinner() const { return spinner_; }
  QToolButton *menuButton() const { return menuButton_; }
  QMenu *rootMenu() const { return rootMenu_; }
  QLabel *listEmptyLabel() const { return listEmpty_; }
  QLabel *noRootLabel() const { return noRootLabel_; }
  QPushButton *addRootButton() const { return addRootButton_; }

  // Back to a fresh tab: the first root, its top folder, no search.
  void resetState();
  // Reads the folder or the search hits again.
  void refresh();

signals:
  void commandFinished(const QString &command);

private:
  void buildRootMenu();
  void onMenu(const QString &value);
  void goUp();
  void showRoot(std::optional<LibraryRoot> root);
  void updateHeader();
  void onTapped(int row);
  void failed(const std::exception &e);
  QCoro::Task<> rescan();
  QCoro::Task<> addRoot();
  QCoro::Task<> relocateRoot();
  QCoro::Task<> removeRoot();
  void registerCurrentAsSeries();
  void switchRoot(qint64 id);
  QCoro::Task<> openEntry(ScanEntry entry, qint64 rootId);

  ProviderContainer &ref_;
  LibraryActions actions_;
  std::shared_ptr<LibraryScans> scans_;
  std::optional<LibraryRoot> root_;
  QString relDir_;
  bool scanning_ = false;
  qint64 scanningRoot_ = -1;

  QStackedWidget *pages_ = nullptr;
  QWidget *noRoot_ = nullptr;
  QLabel *noRootLabel_ = nullptr;
  QPushButton *addRootButton_ = nullptr;
  QToolButton *upButton_ = nullptr;
  QLabel *pathLabel_ = nullptr;
  QLabel *scanLabel_ = nullptr;
  LinearProgress *spinner_ = nullptr;
  QToolButton *menuButton_ = nullptr;
  QMenu *rootMenu_ = nullptr;
  QLineEdit *search_ = nullptr;
  QStackedWidget *content_ = nullptr;
  LibraryListView *list_ = nullptr;
  QLabel *listEmpty_ = nullptr;
  ScanEntryModel *model_ = nullptr;
};

} // namespace parvel
