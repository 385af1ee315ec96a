#pragma once

#include "application/providers/provider_container.h"
#include "presentation/ui/navigator.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>

#include <functional>

class QMenu;
class QTabWidget;
class QToolButton;

namespace parvel {

class BooksTab;
class ExplorerTab;
class FolderTab;
class IncomingFileOpens;

// The home screen: three tabs under an application bar with the manual
// sync, the statistics, the account and the file-association menu. Paths
// from outside (command line, second launch, a drop on the window) enter the
// application here and go to openPathAndRead.
class LibraryScreen : public Page {
  Q_OBJECT
public:
  enum Tab { booksTab = 0, folderTab = 1, explorerTab = 2 };

  explicit LibraryScreen(ProviderContainer &ref, QWidget *parent = nullptr);
  ~LibraryScreen() override;

  // The bar and the tabs are built with the screen, unless a file is handed
  // in as it is made: that file's screen covers it at once, and they are
  // built behind it once it has painted (or when the home shows first). Each
  // of these builds them now when they are not yet.
  QTabWidget *tabs();
  BooksTab *booksTabView();
  // The folder and explorer tabs, built now if they were not yet (they are
  // once the start-up gate is open, or when first shown).
  FolderTab *folderTabView();
  ExplorerTab *explorerTabView();
  int currentTab();
  // A handed-in path is being opened; no further one is taken meanwhile.
  bool busy() const { return busy_; }
  // Whether the bar and the tabs are built.
  bool bodyBuilt() const { return bodyBuilt_; }
  QToolButton *syncButton();
  QToolButton *statsButton();
  QToolButton *accountButton();
  QToolButton *settingsButton();
  // The file-association menu, built afresh each time it opens.
  QMenu *settingsMenu();

signals:
  // A handed-in open has returned (the screen it opened was pushed).
  void incomingOpened(const QString &path);
  // A manual synchronisation has shown its message.
  void syncFinished();

protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  void ensureBody();
  void buildBodyBehindTop();
  QWidget *buildAppBar();
  void buildSettingsMenu();
  void onAssociationChoice(const QString &value);
  QCoro::Task<> syncNow();
  void pushPage(Page *page);
  void onIncoming();
  void tellRefusal();
  QCoro::Task<> consumeIncoming();
  QCoro::Task<> onDropped(QStringList paths);

  ProviderContainer &ref_;
  QPointer<IncomingFileOpens> incoming_;
  QTabWidget *tabs_ = nullptr;
  BooksTab *booksTab_ = nullptr;
  FolderTab *folderTab_ = nullptr;
  ExplorerTab *explorerTab_ = nullptr;
  QToolButton *syncButton_ = nullptr;
  QToolButton *statsButton_ = nullptr;
  QToolButton *accountButton_ = nullptr;
  QToolButton *settingsButton_ = nullptr;
  QMenu *settingsMenu_ = nullptr;
  std::function<void(int)> switchTab_;
  bool busy_ = false;
  bool bodyBuilt_ = false;
  // The file handed in as the screen was made is being opened over it.
  bool coveredAtStart_ = false;
  Subscription explorerRequest_;
};

} // namespace parvel
