#pragma once
// The reader's contents panel: the open book's chapters and, for a series
// folder, its units with their reading state and stored chapters.

#include "presentation/reader/reader_panels.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QLabel;
class QListView;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;

namespace parvel {

class ReaderLibrary;

// Reorders a folder's unit names by drag. Closes with the new list, an empty
// list (back to the automatic order) or none.
class UnitOrderSheet : public QWidget {
  Q_OBJECT
public:
  static constexpr int kPositionWidth = 28;

  UnitOrderSheet(QStringList names, bool hasManualOrder, QWidget *parent = nullptr);
  QStringList items() const;
  QListWidget *list() const { return list_; }
  // The row shown for a position: its number, name and drag handle.
  QWidget *row(int index) const;
  // Moves the row at `from` so that it ends at `to`, as a drop does.
  void moveItem(int from, int to);

private:
  void showRows();

  QListWidget *list_;
};

class TocPanel : public QWidget {
  Q_OBJECT
public:
  // Asks for the order sheet's answer; tests put their own in.
  using OrderAsker =
      std::function<QCoro::Task<std::optional<QStringList>>(QWidget *anchor, QStringList names, bool manual)>;
  // The order sheet as a reader sheet, in the reader theme.
  static OrderAsker sheetOrderAsker(ProviderContainer &providers);

  // No asker: the order sheet.
  TocPanel(ProviderContainer &providers, TocPanelArgs args, OrderAsker askOrder = {},
           QWidget *parent = nullptr);

  int tab() const { return tab_; }
  void selectTab(int tab);
  bool hasEpisodes() const { return args_.units.size() >= 2; }
  QPushButton *chapterChip() const { return chapterChip_; }
  QPushButton *unitChip() const { return unitChip_; }
  QListView *chapterList() const { return chapterList_; }
  QLabel *emptyChapters() const { return emptyChapters_; }
  QTreeView *episodeList() const { return episodeList_; }
  QStandardItemModel *episodeModel() const { return episodeModel_; }
  // None when there is no series folder.
  QPushButton *orderButton() const { return orderButton_; }
  int currentChapter() const { return currentChapter_; }
  QSize sizeHint() const override;

  // Roles of the episode model.
  static constexpr int UnitRole = Qt::UserRole + 1;     // unit position
  static constexpr int OffsetRole = Qt::UserRole + 2;   // chapter offset (children)
  static constexpr int MarkRole = Qt::UserRole + 3;     // "play", "hollow", "done" or "{n}%"
  static constexpr int SubtitleRole = Qt::UserRole + 4; // "{n}개 화" of an expandable unit

  // Acts as a tap on an episode row (a unit or one of its chapters).
  void tapEpisode(const QModelIndex &index);
  void tapChapter(int row);
  QCoro::Task<> pressOrder();

protected:
  void showEvent(QShowEvent *event) override;

private:
  void buildChapters();
  void buildEpisodes();
  void updateOrderButton();
  void positionLists();

  ProviderContainer &providers_;
  TocPanelArgs args_;
  OrderAsker askOrder_;
  std::shared_ptr<ReaderLibrary> library_;
  int tab_ = 0;
  int currentChapter_ = -1;
  bool positioned_ = false;
  bool chapterPositioned_ = false;
  bool episodePositioned_ = false;
  std::optional<QString> seriesDir_;
  QPushButton *chapterChip_ = nullptr;
  QPushButton *unitChip_ = nullptr;
  QStackedWidget *stack_;
  QListView *chapterList_ = nullptr;
  QLabel *emptyChapters_ = nullptr;
  QTreeView *episodeList_ = nullptr;
  QStandardItemModel *episodeModel_ = nullptr;
  QPushButton *orderButton_ = nullptr;
};

} // namespace parvel
