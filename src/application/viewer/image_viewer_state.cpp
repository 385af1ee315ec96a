/*
 * Keeps the place in an image book and turns input into page changes, view jumps and saves. goTo
 * and the strip's reports through positionsChanged both end in setPage, which updates the
 * fraction, preloads around the page and, once userMoved_ is set, counts activity and schedules a
 * save. Until then setPage schedules nothing, so opening a book does not by itself move its stored
 * place. place_ does the saving and the sessions, calling spot's row function when it writes.
 * popRoute lets one request to leave through, and after close no further save is scheduled.
 */
#include "application/viewer/image_viewer_state.h"

#include "application/async/spawn.h"
#include "application/viewer/page_thumbnails.h"
#include "core/i18n/tr.h"
#include "data/local/formats/images/image_page_source.h"
#include "data/local/store/local_store.h"

#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace parvel {

QString pagedFitLabel(PagedFit fit) {
  switch (fit) {
  case PagedFit::whole:
    return parvel::tr(QStringLiteral("전체 맞춤"));
  case PagedFit::width:
    return parvel::tr(QStringLiteral("가로 맞춤"));
  case PagedFit::height:
    return parvel::tr(QStringLiteral("세로 맞춤"));
  }
  return parvel::tr(QStringLiteral("전체 맞춤"));
}

PagedFit nextPagedFit(PagedFit fit) {
  switch (fit) {
  case PagedFit::whole:
    return PagedFit::width;
  case PagedFit::width:
    return PagedFit::height;
  case PagedFit::height:
    return PagedFit::whole;
  }
  return PagedFit::whole;
}

namespace {

// A screen covered by another stores its session at once and counts nothing
// under it.
constexpr ReadingPlace::SessionRules kViewerSessions{
    .opensOnActivity = false, .countsUntilCovered = true, .ignoresCoveredActivity = true};

} // namespace

// Members are built in the order of their declaration, and this list depends on it: annotations_
// and place_ read services, book.hash and clock before those are moved from, so place_, the last
// user of services, is the one to move it.
ImageViewerState::ImageViewerState(PlaceServices services, Book book, std::shared_ptr<ImagePageSource> source,
                                   Clock clock, QObject *parent)
    : QObject(parent), store_(*services.store), annotations_(services, book.hash),
      place_(std::move(services), book.hash, kViewerSessions, clock), book_(std::move(book)),
      source_(std::move(source)), clock_(std::move(clock)) {
  const int count = total();
  const std::optional<ReadingProgress> stored = store_.progress(book_.hash);
  if (stored) {
    // A stored page past the end falls back to the last one: index 120 in a book of 100 pages
    // gives 99. The inner max keeps the upper bound at 0 for an empty source.
    page_ = int(std::clamp<qint64>(stored->pageIndex.value_or(0), 0, std::max(0, count - 1)));
    ratio_ = std::clamp(stored->scrollRatio.value_or(0.0), 0.0, 1.0);
  }
  mode_ = bookOpensAs(store_, book_.type, book_.hash).pages;
  const std::optional<Book> current = store_.book(book_.hash);
  rtl_ = current ? current->isRtl() : book_.isRtl();
  updateFrac(page_, ratio_);
  source_->preloadAround(page_);
  if (!book_.localPath.isEmpty())
    neighbors_ = store_.folderNeighbors(book_.localPath);
  place_.openSession();
}

ImageViewerState::~ImageViewerState() {
  guarded([this] { close(); });
}

int ImageViewerState::total() const {
  return source_->count();
}

QString ImageViewerState::pageName(int i) const {
  return source_->nameOf(i);
}

void ImageViewerState::disposeSource() {
  source_->dispose();
}

std::unique_ptr<PageThumbnails> ImageViewerState::makeThumbnails() const {
  return std::make_unique<PageThumbnails>(book_.hash, source_.get(), store_.supportPath());
}

Instant ImageViewerState::now() const {
  return clock_ ? clock_() : Instant::now();
}

void ImageViewerState::updateFrac(int page, double ratio) {
  const int count = total();
  if (count <= 0)
    return;
  // Paged mode counts the shown page as read, the strip only what has scrolled past: page index 4
  // of 10 gives 0.5 paged, and 0.45 in the strip at ratio 0.5.
  const double f =
      mode_ == ImageViewMode::webtoon ? (page + ratio) / double(count) : (page + 1) / double(count);
  const double clamped = std::clamp(f, 0.0, 1.0);
  if (clamped == frac_)
    return;
  frac_ = clamped;
  emit fracChanged(frac_);
}

void ImageViewerState::setPage(int page, double ratio) {
  page = std::clamp(page, 0, std::max(0, total() - 1));
  if (page == page_ && ratio == ratio_)
    return;
  const bool newPage = page != page_;
  page_ = page;
  ratio_ = ratio;
  updateFrac(page, ratio);
  source_->preloadAround(page);
  if (newPage)
    emit pageChanged(page_);
  if (userMoved_) {
    touchActivity();
    scheduleSave();
  }
}

void ImageViewerState::goTo(int page) {
  // Set first, so that setPage below saves the move. The jump goes out even if the page is already
  // current, which brings the view back to its top.
  userMoved_ = true;
  page = std::clamp(page, 0, std::max(0, total() - 1));
  emit jumpRequested(page, 0.0);
  setPage(page);
}

void ImageViewerState::scheduleSave() {
  if (!closed_)
    place_.moved(spot());
}

ReadingPlace::Spot ImageViewerState::spot() {
  ReadingPlace::Spot spot;
  // Made when the save runs: the page shown then.
  spot.row = [this](const std::optional<ReadingProgress> &stored) {
    ReadingProgress p;
    p.bookHash = book_.hash;
    // The character offset belongs to the same row, so it is carried over instead of being reset.
    p.charOffset = stored ? stored->charOffset : 0;
    p.pageIndex = page_;
    // Paged mode stores a ratio on the last page alone, as 1.0; on earlier pages none is set.
    if (mode_ == ImageViewMode::webtoon)
      p.scrollRatio = ratio_;
    else if (page_ >= total() - 1)
      p.scrollRatio = 1.0;
    p.pageName = source_->nameOf(page_);
    p.updatedAt = now();
    return p;
  };
  // A PDF's record counts characters, not pages: the library shows its place
  // in the pages from the page and total last shown, as after the text reader.
  if (!book_.isImageBook())
    spot.pages = std::pair{page_ + 1, std::max(1, total())};
  return spot;
}

void ImageViewerState::persist() {
  place_.saveNow(spot());
}

void ImageViewerState::touchActivity() {
  place_.activity();
}

void ImageViewerState::flushSession(std::optional<Instant> endedAt) {
  place_.flushSession(endedAt);
}

void ImageViewerState::setCovered(bool covered) {
  if (!closed_)
    place_.setCovered(covered);
}

void ImageViewerState::wheelPaged(double dy) {
  wheelAccum_ += dy;
  if (std::abs(wheelAccum_) < kWheelTurn)
    return;
  const int dir = wheelAccum_ > 0 ? +1 : -1;
  // One turn per threshold, the rest dropped: steps of 25 reach 75 on the third, turn one page and
  // start again from 0. A step the other way lowers the sum first.
  wheelAccum_ = 0.0;
  goTo(page_ + dir);
}

bool ImageViewerState::wheelWebtoon(double dy) {
  userMoved_ = true;
  if (atEnd_ && dy > 0) {
    endPull_ += dy;
    // Strictly more than 360: three steps of 120 are not enough, the fourth asks for the next unit
    // if there is one.
    if (endPull_ > kWheelEndPull) {
      endPull_ = 0.0;
      if (neighbors_.next)
        popRoute(neighbors_.next);
    }
    return false;
  }
  // Any other step ends the pull, so distances from separate attempts do not add up.
  endPull_ = 0.0;
  return true;
}

void ImageViewerState::overscroll(double dy) {
  if (dy <= 0 || !atEnd_)
    return;
  endPull_ += dy;
  if (endPull_ > kOverscrollPull) {
    endPull_ = 0.0;
    if (neighbors_.next)
      popRoute(neighbors_.next);
  }
}

void ImageViewerState::positionsChanged(const QList<StripItemEdge> &items) {
  if (mode_ != ImageViewMode::webtoon || items.isEmpty())
    return;
  const StripItemEdge *current = nullptr;
  for (const StripItemEdge &e : items)
    if (e.trailing > 0 && e.leading < 1 && (!current || e.index < current->index))
      current = &e;
  if (!current)
    return;
  const int last = total() - 1;
  const bool end = std::any_of(items.begin(), items.end(), [last](const StripItemEdge &e) {
    return e.index == last && e.trailing <= kEndTolerance;
  });
  if (end != atEnd_) {
    atEnd_ = end;
    if (!end)
      endPull_ = 0.0;
  }
  double ratio = 0.0;
  const double extent = current->trailing - current->leading;
  // The share of the page above the viewport's top: leading -0.5 and trailing 1.5 give 0.5 / 2 =
  // 0.25.
  if (extent > 0 && current->leading < 0)
    ratio = std::clamp(-current->leading / extent, 0.0, 1.0);
  // The in-page offset needs the page's height, which comes with the view's report. Ratio 0.25 and
  // extent 2 shift the page by -0.5; the index test makes sure the extent is that of page_.
  // restored_ is set even when no jump follows, so this is tried once.
  if (!userMoved_ && !restored_) {
    restored_ = true;
    if (ratio_ > 0.01 && current->index == page_) {
      emit jumpRequested(page_, -(ratio_ * extent));
      return;
    }
  }
  if (userMoved_)
    setPage(current->index, ratio);
}

void ImageViewerState::toggleMode() {
  // A copy, because slots run by the signals below may report a position and change page_.
  const int page = page_;
  mode_ = mode_ == ImageViewMode::paged ? ImageViewMode::webtoon : ImageViewMode::paged;
  // The page is jumped to directly here; a late restore would move the strip again.
  restored_ = true;
  atEnd_ = false;
  endPull_ = 0.0;
  emit modeChanged(mode_);
  updateFrac(page, ratio_);
  emit jumpRequested(page, 0.0);
  setBookPagesShownAs(store_, book_.hash, mode_);
}

void ImageViewerState::cycleFit() {
  fit_ = nextPagedFit(fit_);
  emit fitChanged(fit_);
}

void ImageViewerState::toggleReadingDir() {
  const int page = page_;
  rtl_ = !rtl_;
  emit rtlChanged(rtl_);
  emit jumpRequested(page, 0.0);
  store_.setReadingDir(book_.hash, rtl_ ? QStringLiteral("rtl") : QStringLiteral("ltr"));
}

QList<Bookmark> ImageViewerState::pageBookmarks() {
  QList<Bookmark> out;
  for (const Bookmark &b : annotations_.bookmarks())
    if (b.pageIndex)
      out.append(b);
  std::stable_sort(out.begin(), out.end(),
                   [](const Bookmark &a, const Bookmark &b) { return *a.pageIndex < *b.pageIndex; });
  return out;
}

std::optional<Bookmark> ImageViewerState::bookmarkAt(int page) {
  for (const Bookmark &b : pageBookmarks())
    if (*b.pageIndex == page)
      return b;
  return std::nullopt;
}

QString ImageViewerState::toggleBookmark() {
  const int page = page_;
  const std::optional<Bookmark> existing = bookmarkAt(page);
  const QString n = QString::number(page + 1);
  QString line;
  if (!existing) {
    Bookmark b;
    b.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    b.bookHash = book_.hash;
    b.charOffset = 0;
    b.pageIndex = page;
    b.preview = source_->nameOf(page);
    b.createdAt = now();
    b.updatedAt = b.createdAt;
    // Refused by the disk: kept and written with the next write; the line
    // that says so comes from the store's handler.
    if (!annotations_.putBookmark(b))
      return {};
    line = trf(QStringLiteral("{n}쪽을 책갈피에 담았습니다"), {{QStringLiteral("n"), n}});
  } else {
    annotations_.deleteBookmarkNow(existing->id);
    line = trf(QStringLiteral("{n}쪽 책갈피를 지웠습니다"), {{QStringLiteral("n"), n}});
  }
  emit bookmarksChanged();
  return line;
}

void ImageViewerState::deleteBookmark(const Bookmark &bookmark) {
  annotations_.deleteBookmarkNow(bookmark.id);
  emit bookmarksChanged();
}

const QList<DirChapter> &ImageViewerState::dirChapters() {
  // An empty list is kept too, so a book without folders is scanned once.
  if (!dirChapters_)
    dirChapters_ = dirChaptersOf(*source_);
  return *dirChapters_;
}

void ImageViewerState::popRoute(std::optional<FolderNeighbor> neighbor) {
  // popping_ is not cleared again: the first request wins, and later wheel steps cannot ask to
  // leave a second time.
  if (popping_)
    return;
  popping_ = true;
  emit popRequested(std::move(neighbor));
}

void ImageViewerState::openNeighbor(int dir) {
  const std::optional<FolderNeighbor> &n = dir < 0 ? neighbors_.prev : neighbors_.next;
  if (n)
    popRoute(n);
}

void ImageViewerState::close() {
  place_.close([this] {
    closed_ = true;
    ReadingPlace::Closing c;
    // Without a move by the user the closing carries no spot, so the stored place is not replaced
    // by the restored one.
    if (userMoved_)
      c.spot = spot();
    return c;
  });
}

} // namespace parvel
