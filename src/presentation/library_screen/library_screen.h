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

  QTabWidget *tabs() const { return tabs_; }
  BooksTab *booksTabView() const { return booksTab_; }
  // The folder and explorer tabs, built now if they were not yet (they are
  // once the start-up gate is open, or when first shown).
  FolderTab *folderTabView();
  ExplorerTab *explorerTabView();
  int currentTab() const;
  // A handed-in path is being opened; no further one is taken meanwhile.
  bool busy() const { return busy_; }
  QToolButton *syncButton() const { return syncButton_; }
  QToolButton *statsButton() const { return statsButton_; }
  QToolButton *accountButton() const { return accountButton_; }
  QToolButton *settingsButton() const { return settingsButton_; }
  // The file-association menu, built afresh each time it opens.
  QMenu *settingsMenu() const { return settingsMenu_; }

signals:
  // A handed-in open has returned (the screen it opened was pushed).
  void incomingOpened(const QString &path);
  // A manual synchronisation has shown its message.
  void syncFinished();

protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

private:
  QWidget *buildAppBar();
  void buildSettingsMenu();
  void onAssociationChoice(const QString &value);
  QCoro::Task<> syncNow();
  void pushPage(Page *page);
  void onIncoming();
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
  Subscription explorerRequest_;
};

} // namespace parvel
