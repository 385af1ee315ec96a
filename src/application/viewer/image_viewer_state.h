#pragma once
// The image viewer's state without widgets: the current page and the in-page
// ratio, the display mode, fit and reading direction, the debounced position
// save, the reading sessions, the page bookmarks, the webtoon position
// arithmetic and the wheel and end-of-strip pull. The screen feeds in what its
// views report and carries out the jumps this asks for.

#include "application/library/book_opens_as.h"
#include "application/reader/book_annotations.h"
#include "application/reader/reading_place.h"
#include "application/viewer/dir_chapters.h"
#include "core/util/instant.h"
#include "domain/models/book.h"
#include "domain/models/bookmark.h"
#include "domain/models/folder_units.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class ImagePageSource;
class LocalStore;
class PageThumbnails;

enum class PagedFit { whole, width, height };

// The translated label of a fit, and the fit after it.
QString pagedFitLabel(PagedFit fit);
PagedFit nextPagedFit(PagedFit fit);

// One item of the webtoon strip as its view reports it: the edges as
// fractions of the viewport height (0 top, 1 bottom).
struct StripItemEdge {
  int index = 0;
  double leading = 0.0;
  double trailing = 0.0;
};

class ImageViewerState : public QObject {
  Q_OBJECT
public:
  using Clock = std::function<Instant()>;

  static constexpr int kSaveDelayMs = 500;
  static constexpr double kWheelTurn = 60.0;       // paged: gathered wheel distance per page
  static constexpr double kWheelEndPull = 360.0;   // webtoon: wheel pull past the end
  static constexpr double kOverscrollPull = 240.0; // webtoon: scrolled pull past the end
  static constexpr double kEndTolerance = 1.0005;

  // Reads the stored position, mode and direction, the folder's neighbours
  // and starts the session. Nothing is written.
  ImageViewerState(PlaceServices services, Book book, std::shared_ptr<ImagePageSource> source,
                   Clock clock = {}, QObject *parent = nullptr);
  ~ImageViewerState() override;

  const Book &book() const { return book_; }
  ImagePageSource &source() const { return *source_; }
  // The name of page i (its entry or file name).
  QString pageName(int i) const;
  // The source's files and jobs end; nothing is read from it afterwards.
  void disposeSource();
  // The page thumbnails of this book.
  std::unique_ptr<PageThumbnails> makeThumbnails() const;
  int total() const;
  int page() const { return page_; }
  double ratio() const { return ratio_; }
  double frac() const { return frac_; }
  ImageViewMode mode() const { return mode_; }
  bool rtl() const { return rtl_; }
  PagedFit fit() const { return fit_; }
  bool userMoved() const { return userMoved_; }
  bool restored() const { return restored_; }
  bool atEnd() const { return atEnd_; }
  double endPull() const { return endPull_; }
  double wheelAccum() const { return wheelAccum_; }
  const FolderNeighbors &neighbors() const { return neighbors_; }
  bool hasNeighbors() const { return neighbors_.next || neighbors_.prev; }
  QTimer &saveTimer() { return place_.saveTimer(); }
  const ReadingSessionTracker &session() const { return place_.session(); }
  // The reading place; the screen adds its teardown steps to its close.
  ReadingPlace &place() { return place_; }

  // Records a new current page and in-page ratio; saves (debounced) and
  // counts activity once the user has moved.
  void setPage(int page, double ratio = 0.0);
  // Goes to a page in either mode: asks the view to jump, then records it.
  void goTo(int page);
  void markUserMoved() { userMoved_ = true; }
  void updateFrac(int page, double ratio);

  void scheduleSave();
  // Writes the position now (not waiting for the debounce).
  void persist();
  void touchActivity();
  void flushSession(std::optional<Instant> endedAt = std::nullopt);
  // Another screen covers the viewer (its text opened over it, say): the
  // session so far is stored, and a new one starts when the viewer is in
  // front again, so the covered time is counted by the screen in front only.
  void setCovered(bool covered);
  bool covered() const { return place_.covered(); }

  // Paged mode: the wheel's distance gathered toward a page turn (positive
  // toward later pages, in either reading direction).
  void wheelPaged(double dy);
  // Webtoon mode: a wheel step. True when the strip should move by dy; at the
  // end, a step downward pulls toward the next unit instead.
  bool wheelWebtoon(double dy);
  // Webtoon mode: a scroll past the end of the strip.
  void overscroll(double dy);
  // Webtoon mode: what the strip shows now. May ask for the one restore jump.
  void positionsChanged(const QList<StripItemEdge> &items);

  // The bars' commands. The mode is stored under "imgmode" (the whole
  // object read and written back); the direction through the book record.
  void toggleMode();
  void cycleFit();
  void toggleReadingDir();

  // Page bookmarks: the book's live bookmarks that carry a page, by page.
  QList<Bookmark> pageBookmarks();
  std::optional<Bookmark> bookmarkAt(int page);
  // Adds or removes the current page's bookmark; the line to show after it
  // (empty when the disk refused the new bookmark: the store tells that).
  QString toggleBookmark();
  void deleteBookmark(const Bookmark &bookmark);

  // The book's folders in page order; empty when all pages lie in one.
  // Computed on first use, then kept.
  const QList<DirChapter> &dirChapters();

  // Leaving the screen: the next or previous unit, when it exists.
  void popRoute(std::optional<FolderNeighbor> neighbor = std::nullopt);
  void openNeighbor(int dir);

  // The close path: the screen's steps, then saves a moved position,
  // schedules a push and stores the session, then the steps after the save.
  // Once.
  void close();

signals:
  void pageChanged(int page);
  void fracChanged(double frac);
  // The view is to show this page (webtoon: its top edge at the top, shifted
  // by alignment × the viewport height).
  void jumpRequested(int page, double alignment);
  void modeChanged(ImageViewMode mode);
  void fitChanged(PagedFit fit);
  void rtlChanged(bool rtl);
  void bookmarksChanged();
  void popRequested(std::optional<FolderNeighbor> neighbor);

private:
  Instant now() const;
  // The row of the current page, made when it is saved.
  ReadingPlace::Spot spot();

  LocalStore &store_;
  BookAnnotations annotations_;
  ReadingPlace place_;
  Book book_;
  std::shared_ptr<ImagePageSource> source_;
  Clock clock_;
  int page_ = 0;
  double ratio_ = 0.0;
  double frac_ = 0.0;
  ImageViewMode mode_ = ImageViewMode::paged;
  bool rtl_ = false;
  PagedFit fit_ = PagedFit::whole;
  bool userMoved_ = false;
  bool restored_ = false;
  bool atEnd_ = false;
  double endPull_ = 0.0;
  double wheelAccum_ = 0.0;
  FolderNeighbors neighbors_;
  std::optional<QList<DirChapter>> dirChapters_;
  bool closed_ = false;
  bool popping_ = false;
};

} // namespace parvel
