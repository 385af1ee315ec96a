#pragma once
// Every page of an image book as a small thumbnail in a grid, the current
// page framed; a tap goes to that page. Only the cells near the visible part
// ask the cache, and a cell that leaves cancels its queued build; while the
// sheet is open the cache builds the rest in the background.

#include "application/providers/provider_container.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QToolButton;

namespace parvel {

class PageThumbnails;

// One row per page; the cells' pictures live in the sheet.
class PageGridModel : public QAbstractListModel {
  Q_OBJECT
public:
  explicit PageGridModel(int total, QObject *parent = nullptr) : QAbstractListModel(parent), total_(total) {}
  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : total_; }
  QVariant data(const QModelIndex &index, int role) const override;

private:
  int total_;
};

class ThumbnailGridSheet : public QWidget {
  Q_OBJECT
public:
  // A cell asks at most this many times again before it shows as broken.
  static constexpr int kRetries = 3;
  static constexpr int kMaxCellWidth = 160;
  static constexpr int kGap = 8;
  static constexpr double kCellAspect = 0.7; // width / height of the picture box
  static constexpr int kLabelHeight = 16;

  enum class CellState { idle, waiting, shown, broken };

  ThumbnailGridSheet(PageThumbnails *thumbs, int total, int current, bool rtl, QWidget *parent = nullptr);
  ~ThumbnailGridSheet() override;

  // The grid opens about at the current page: three cells to a row of
  // about 200 px.
  static int openingOffset(int current) { return (current / 3) * 200; }

  QListView *grid() const { return grid_; }
  QLabel *counter() const { return counter_; }
  QToolButton *closeButton() const { return close_; }
  int current() const { return current_; }
  int columns() const { return columns_; }
  // idle: no live request (off screen, or never seen).
  CellState cellState(int page) const;
  int tries(int page) const;
  // The pages whose cells hold a request now.
  QList<int> requestedPages() const;
  // How often a cell leaving the view cancelled its build.
  int cancelCount() const { return cancels_; }
  // Forgets the cache (its owner goes first).
  void dropCache();

  // The delegate's view of a cell.
  const QImage *pictureOf(int page) const;
  int spinnerAngle() const { return angle_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct Cell {
    int tries = 0;
    quint64 ticket = 0;
    bool waiting = true;
    bool broken = false;
    QImage picture;
  };

  void relayout();
  void updateCells();
  void ask(int page);
  QCoro::Task<> fetch(int page, quint64 ticket);
  void retry(int page, quint64 ticket);
  void tickSpinner();

  PageThumbnails *thumbs_;
  int total_;
  int current_;
  PageGridModel *model_;
  QListView *grid_;
  QLabel *counter_;
  QToolButton *close_;
  QHash<int, Cell> cells_;
  quint64 nextTicket_ = 0;
  int columns_ = 1;
  int cancels_ = 0;
  int angle_ = 0;
  bool scrolled_ = false;
  QTimer spin_;
};

// The grid at 92 % of the window height: the tapped page, or none. The
// sweep stops when the sheet closes; the sheet closes itself when `anchor`
// goes.
QCoro::Task<std::optional<int>> showThumbnailGridSheet(QWidget *anchor, ProviderContainer &providers,
                                                       PageThumbnails &thumbs, int total, int current,
                                                       bool rtl);

} // namespace parvel
