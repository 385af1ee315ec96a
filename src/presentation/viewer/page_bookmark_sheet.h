#pragma once
// The image viewer's page bookmarks (a thumbnail per page, jump on tap,
// delete by a swipe toward the start edge) and its folder contents.

#include "application/providers/provider_container.h"
#include "application/viewer/dir_chapters.h"
#include "domain/models/bookmark.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace parvel {

class PageThumbnails;

// The thumbnail of one page in a fixed box: asked once, the picture cropped
// to fill; a broken-image mark once the cache answered without one.
class PageThumb : public QWidget {
  Q_OBJECT
public:
  PageThumb(PageThumbnails *cache, int index, QSize size, QWidget *parent = nullptr);
  int index() const { return index_; }
  bool loaded() const { return !picture_.isNull(); }
  bool broken() const { return broken_; }
  // Forgets the cache (it goes before this box does).
  void dropCache() { cache_ = nullptr; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QCoro::Task<> load();

  PageThumbnails *cache_;
  int index_;
  QPixmap picture_;
  bool broken_ = false;
};

// One row that a horizontal drag toward the start edge takes away; a tap
// that barely moved is a tap.
class SwipeRow : public QWidget {
  Q_OBJECT
public:
  explicit SwipeRow(QWidget *content, QWidget *parent = nullptr);
  QWidget *content() const { return content_; }
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  // How far the content has moved toward the start edge (logical pixels).
  int offset() const { return offset_; }
  QSize sizeHint() const override;

signals:
  void tapped();
  void swiped();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void moveContent(int offset);

  QWidget *content_;
  bool selected_ = false;
  bool pressed_ = false;
  bool dragging_ = false;
  bool done_ = false;
  QPoint pressAt_;
  int offset_ = 0;
};

class PageBookmarkSheet : public QWidget {
  Q_OBJECT
public:
  using DeleteAction = std::function<QCoro::Task<>(Bookmark)>;

  PageBookmarkSheet(QList<Bookmark> bookmarks, PageThumbnails *thumbs, int current, bool rtl,
                    DeleteAction onDelete, QWidget *parent = nullptr);
  ~PageBookmarkSheet() override;

  // The rows left (swiped rows are gone).
  const QList<Bookmark> &items() const { return items_; }
  QList<SwipeRow *> rows() const { return rows_; }
  QLabel *countLabel() const { return count_; }
  QLabel *emptyText() const { return empty_; }
  QToolButton *closeButton() const { return close_; }
  // The page a row jumps to.
  static int pageOf(const Bookmark &b) { return int(b.pageIndex.value_or(0)); }
  // Forgets the cache (its owner goes first).
  void dropCache();

private:
  void showRows();
  void removeRow(SwipeRow *row);

  QList<Bookmark> items_;
  PageThumbnails *thumbs_;
  int current_;
  DeleteAction onDelete_;
  QLabel *count_;
  QLabel *empty_;
  QToolButton *close_;
  QScrollArea *scroll_;
  QWidget *listBox_;
  QVBoxLayout *listLayout_;
  QList<SwipeRow *> rows_;
};

// The folder contents: one compact row per entry on the viewer's dark
// ground, the entry holding the current page highlighted.
class FolderContentsSheet : public QWidget {
  Q_OBJECT
public:
  FolderContentsSheet(QList<DirChapter> chapters, int current, QWidget *parent = nullptr);
  QList<QWidget *> rows() const { return rows_; }
  // The first page of the highlighted entry.
  int selectedPage() const { return selected_; }
  QSize sizeHint() const override;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  QList<DirChapter> chapters_;
  int selected_;
  QList<QWidget *> rows_;
};

// The sheet of the book's page bookmarks at 70 % of the window height: the
// page of the tapped row, or none. onDelete deletes in the store (and
// schedules the push); a swiped row stays gone from the sheet even when it
// fails. The sheet closes itself when `anchor` goes.
QCoro::Task<std::optional<int>> showPageBookmarkSheet(QWidget *anchor, ProviderContainer &providers,
                                                      QList<Bookmark> bookmarks, PageThumbnails &thumbs,
                                                      int current, bool rtl,
                                                      std::function<QCoro::Task<>(Bookmark)> onDelete);

// The folder contents sheet: the first page of the tapped entry, or none.
QCoro::Task<std::optional<int>> showFolderContentsSheet(QWidget *anchor, ProviderContainer &providers,
                                                        QList<DirChapter> chapters, int current);

} // namespace parvel
