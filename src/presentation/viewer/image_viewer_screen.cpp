/*
 * Ties the page state to two interchangeable views, a paged one and a webtoon strip, and to the
 * bars drawn over them. Gestures, wheel turns, input steps and bar buttons become calls on the
 * state, whose signals then move the view on show and refresh the counters. Sheets and the text
 * view open as coroutines that check whether the screen still exists before they touch it again.
 * Teardown is a set of steps registered with the reading place, so the constructor has to register
 * them before the screen can be closed.
 */
#include "presentation/viewer/image_viewer_screen.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/viewer/page_images.h"
#include "application/viewer/page_thumbnails.h"
#include "core/i18n/tr.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/snack_bar.h"
#include "presentation/viewer/image_viewer_bars.h"
#include "presentation/viewer/page_bookmark_sheet.h"
#include "presentation/viewer/paged_image_view.h"
#include "presentation/viewer/thumbnail_grid_sheet.h"
#include "presentation/viewer/webtoon_view.h"

#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>

#include <chrono>

namespace parvel {

namespace {

constexpr int kPagedImages = 7;    // the page, two each side, and what a resize leaves
constexpr int kWebtoonImages = 14; // what fills a tall window and the pages ahead

} // namespace

// The order of construction matters: the state comes first because the views and bars read their
// starting values from it, and the signals are connected before the first showMode and
// refreshPage.
ImageViewerScreen::ImageViewerScreen(ProviderContainer &providers, Book book,
                                     std::shared_ptr<ImagePageSource> source, bool showChrome,
                                     ImageViewerHooks hooks, QWidget *parent)
    : Page(parent), providers_(providers), hooks_(std::move(hooks)), source_(std::move(source)) {
  setObjectName(QStringLiteral("imageViewer"));
  setWindowTitle(book.title); // the main window shows it
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);

  // The book is moved into the state here, so code further down reads state_->book() instead of
  // the parameter. The source pointer is shared, not handed over, because the picture cache below
  // needs it too.
  state_ =
      std::make_unique<ImageViewerState>(placeServices(providers_), std::move(book), source_, hooks_.clock);
  thumbs_ = state_->makeThumbnails();
  images_ = new PageImages(source_, kPagedImages, this);

  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  // Captures the plain state pointer, which is valid until the screen's members are destroyed. The
  // views are child widgets and are deleted after that, so they must not ask for a name while
  // being destroyed.
  auto nameOf = [state = state_.get()](int i) { return state->pageName(i); };
  paged_ = new PagedImageView(*images_, nameOf, this);
  paged_->setRtl(state_->rtl());
  webtoon_ = new WebtoonView(*images_, state_->total(), nameOf, this);
  stack_->addWidget(paged_);
  stack_->addWidget(webtoon_);

  chrome_ = new ViewerChromeState(this);
  input_ = new ViewerInput(providers_, *this, this);
  const Book &b = state_->book();
  topBar_ = new ImageTopBar(b.title, bookFormat(b.type).original == BookOriginal::pdfPages, this);
  bottomBar_ = new ImageBottomBar(this);
  bottomBar_->setNeighbors(state_->neighbors());
  menu_ = new QToolButton(this);
  menu_->setObjectName(QStringLiteral("imageMenuButton"));
  menu_->setIcon(icon(Icon::menu, Qt::white));
  menu_->setIconSize(QSize(18, 18));
  menu_->setText(parvel::tr(QStringLiteral("메뉴")));
  menu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  menu_->setStyleSheet(
      QStringLiteral("QToolButton { background: rgba(0,0,0,153); color: white; font-size: 12px;"
                     " font-weight: 600; border: none; border-radius: 16px; padding: 6px 12px; }"));
  pageChip_ = new QLabel(this);
  // Presses on the counter fall through to the page beneath it instead of leaving a dead spot.
  pageChip_->setAttribute(Qt::WA_TransparentForMouseEvents);
  pageChip_->setStyleSheet(QStringLiteral("QLabel { background: rgba(0,0,0,140); color: white; font-size: "
                                          "11px; border-radius: 6px; padding: 3px 8px; }"));
  progress_ = new ImageProgressLine(this);

  // The views.
  connect(paged_, &PagedImageView::pressed, this, [this] { dismissChromeOnPress(); });
  connect(paged_, &PagedImageView::tapped, this, [this](QPointF pos) { guarded([&] { onTapZone(pos); }); });
  connect(paged_, &PagedImageView::swiped, this,
          [this](int dir) { guarded([&] { state_->goTo(state_->page() + dir); }); });
  connect(paged_, &PagedImageView::wheelTurned, this,
          [this](QPoint a, QPoint p) { guarded([&] { onWheel(a, p); }); });
  connect(webtoon_, &WebtoonView::pressed, this, [this] { dismissChromeOnPress(); });
  connect(webtoon_, &WebtoonView::wheelTurned, this,
          [this](QPoint a, QPoint p) { guarded([&] { onWheel(a, p); }); });
  connect(webtoon_, &WebtoonView::positionsChanged, this,
          [this](const QList<StripItemEdge> &items) { guarded([&] { state_->positionsChanged(items); }); });
  connect(webtoon_, &WebtoonView::overscrolled, this,
          [this](double dy) { guarded([&] { state_->overscroll(dy); }); });

  // The state.
  connect(state_.get(), &ImageViewerState::pageChanged, this, [this](int page) { refreshPage(page); });
  connect(state_.get(), &ImageViewerState::fracChanged, progress_, &ImageProgressLine::setFraction);
  // A jump reaches just the view on show. The other one is left behind on purpose and is put on
  // the right page by showMode when the mode changes. The alignment has a meaning for the strip
  // alone.
  connect(state_.get(), &ImageViewerState::jumpRequested, this, [this](int page, double alignment) {
    if (state_->mode() == ImageViewMode::paged)
      paged_->setPage(page);
    else
      webtoon_->jumpTo(page, alignment);
  });
  connect(state_.get(), &ImageViewerState::modeChanged, this, [this] { showMode(); });
  connect(state_.get(), &ImageViewerState::fitChanged, this, [this](PagedFit fit) {
    paged_->setFit(fit);
    refreshChrome();
  });
  connect(state_.get(), &ImageViewerState::rtlChanged, this, [this](bool rtl) {
    paged_->setRtl(rtl);
    refreshChrome();
  });
  // The page is the same but its mark may not be, so refreshPage looks the bookmark up again.
  connect(state_.get(), &ImageViewerState::bookmarksChanged, this, [this] { refreshPage(state_->page()); });
  connect(state_.get(), &ImageViewerState::popRequested, this,
          [this](std::optional<FolderNeighbor> n) { popRoute(std::move(n)); });

  // The bars.
  connect(menu_, &QToolButton::clicked, this, [this] { setChrome(true); });
  // Back is handed to the state and not to this class's own popRoute, which is wired to
  // popRequested above.
  connect(topBar_, &ImageTopBar::back, this, [this] { state_->popRoute(); });
  connect(topBar_, &ImageTopBar::textMode, this, [this] { spawn(openPdfText()); });
  connect(topBar_, &ImageTopBar::contents, this, [this] { spawn(openDirToc()); });
  connect(topBar_, &ImageTopBar::toggleBookmark, this, [this] { toggleBookmark(); });
  connect(topBar_, &ImageTopBar::bookmarks, this, [this] { spawn(openBookmarks()); });
  connect(topBar_, &ImageTopBar::grid, this, [this] { spawn(openThumbnailGrid()); });
  connect(bottomBar_, &ImageBottomBar::prevUnit, this, [this] { state_->openNeighbor(-1); });
  connect(bottomBar_, &ImageBottomBar::nextUnit, this, [this] { state_->openNeighbor(+1); });
  connect(bottomBar_, &ImageBottomBar::sliderDragged, this, [this](int page) {
    // The counters and the bookmark toggle follow the thumb; the page moves on release.
    const int total = state_->total();
    topBar_->setPage(page, total);
    bottomBar_->setPage(page, total);
    // Pages count from zero inside and from one on screen: page 4 of 20 reads "5 / 20".
    pageChip_->setText(QStringLiteral("%1 / %2").arg(page + 1).arg(total));
    guarded([&] { topBar_->setBookmarked(state_->bookmarkAt(page).has_value()); });
  });
  connect(bottomBar_, &ImageBottomBar::sliderDropped, this,
          [this](int page) { guarded([&] { state_->goTo(page); }); });
  connect(bottomBar_, &ImageBottomBar::toggleMode, this,
          [this] { guarded([this] { state_->toggleMode(); }); });
  connect(bottomBar_, &ImageBottomBar::cycleFit, this, [this] { state_->cycleFit(); });
  connect(bottomBar_, &ImageBottomBar::toggleDirection, this,
          [this] { guarded([this] { state_->toggleReadingDir(); }); });
  connect(chrome_, &ViewerChromeState::changed, this, [this] { refreshChrome(); });

  if (showChrome)
    chrome_->showFor(hooks_.chromeMs);
  // Input follows the screen's place in the stack: off while another screen covers it, on again
  // when it is back on top. The state is left alone after dispose because its place is closed by
  // then.
  connect(this, &Page::topChanged, this, [this](bool top) {
    // Covered by another screen (the text opened over the pages): the time
    // is that screen's.
    if (!disposed_)
      guarded([this, top] { state_->setCovered(!top); });
    if (top)
      activate();
    else
      deactivate();
  });
  // The signals report later changes, so the starting contents flag, fit, page and progress are
  // pushed by hand once.
  topBar_->setHasContents(!state_->dirChapters().isEmpty());
  paged_->setFit(state_->fit());
  paged_->setPage(state_->page());
  showMode();
  refreshPage(state_->page());
  progress_->setFraction(state_->frac());
  addCloseSteps();
  activate();
}

// dispose may already have run from closing, so closing the state has to bear a second call.
// Calling it in the destructor body matters: the close steps use members and child widgets that
// still exist at this point.
ImageViewerScreen::~ImageViewerScreen() {
  dispose();
}

// The flag is set before the close, so activate, inputInFront and the topChanged handler already
// refuse work while the close steps run.
void ImageViewerScreen::dispose() {
  disposed_ = true;
  state_->close();
}

void ImageViewerScreen::addCloseSteps() {
  // What moves stops before the place is saved; the pictures and the source
  // go after it.
  ReadingPlace &place = state_->place();
  // The steps capture this, so the place has to run them while the screen is alive, which the call
  // from the destructor ensures.
  place.onClose([this] { chrome_->stop(); });
  place.onClose([this] { input_->dispose(); });
  place.onClose([this] { webtoon_->finishAnimation(); });
  place.onClose([this] { thumbs_->dispose(); }, ReadingPlace::CloseStep::afterSave);
  // The picture cache was built on the source, so it is emptied before the source is disposed of.
  place.onClose([this] { images_->clear(); }, ReadingPlace::CloseStep::afterSave);
  place.onClose([this] { state_->disposeSource(); }, ReadingPlace::CloseStep::afterSave);
}

void ImageViewerScreen::closing() {
  dispose();
}

// The sheet openers call this when their sheet closes, which can be after dispose but before the
// screen is deleted. Input must then stay off.
void ImageViewerScreen::activate() {
  if (!disposed_)
    input_->activate();
}

void ImageViewerScreen::deactivate() {
  input_->deactivate();
}

bool ImageViewerScreen::inputInFront() const {
  return !disposed_ && isFront();
}

// Built anew on each call, so a changed setting, mode or neighbour counts from the next question
// on without being pushed to the input.
ViewerInputContext ImageViewerScreen::inputContext() const {
  const ReaderSettings &s = providers_.read(readerSettingsProvider).state();
  ViewerInputContext c;
  c.profile = state_->mode() == ImageViewMode::paged ? ViewerInputProfile::imagePaged()
                                                     : ViewerInputProfile::imageWebtoon();
  c.volumeKeyTurn = s.volumeKeyTurn;
  c.gamepadInput = s.gamepadInput;
  c.hasPrev = state_->neighbors().prev.has_value();
  c.hasNext = state_->neighbors().next.has_value();
  return c;
}

// Moving by a distance has a meaning for the strip alone, so in paged mode the request is dropped.
void ImageViewerScreen::inputMoveBy(double dy, int durationMs) {
  if (state_->mode() == ImageViewMode::webtoon)
    webtoon_->moveBy(dy, durationMs);
}

void ImageViewerScreen::inputUserMoved() {
  state_->markUserMoved();
}

void ImageViewerScreen::inputStep(const ViewerStep &step) {
  switch (step.kind) {
  case ViewerStepKind::pageStep:
    pageAction(step.dir);
    return;
  case ViewerStepKind::toggleChrome:
    toggleChrome();
    return;
  case ViewerStepKind::openNeighbor:
    state_->openNeighbor(step.dir);
    return;
  // Step kinds this viewer has no use for are ignored.
  default:
    return;
  }
}

// One command with two meanings: paged mode changes the page number by dir, while the strip
// scrolls by a distance worked out from the window height and may stop between pages.
void ImageViewerScreen::pageAction(int dir) {
  if (state_->mode() == ImageViewMode::paged) {
    state_->goTo(state_->page() + dir);
    return;
  }
  state_->markUserMoved();
  const double h = window() ? window()->height() : height();
  webtoon_->moveBy(viewer_motion::pageStep(dir, h), viewer_motion::kPageStepMs);
}

// The timer goes first. Otherwise a countdown still running from the opening display could hide
// bars that the user has just called up.
void ImageViewerScreen::setChrome(bool visible) {
  chrome_->stopTimer();
  chrome_->setVisible(visible);
}

void ImageViewerScreen::toggleChrome() {
  chrome_->toggleCancellingTimer();
}

// Runs on the press, before the tap that may follow. Each press sets the flag anew, so one left
// over from a press that turned into a swipe cannot eat a later tap.
void ImageViewerScreen::dismissChromeOnPress() {
  swallowTap_ = chrome_->visible();
  if (swallowTap_)
    setChrome(false);
}

void ImageViewerScreen::onTapZone(QPointF viewPos) {
  if (state_->mode() != ImageViewMode::paged)
    return;
  // This press has already closed the bars, so its tap is used up and the page stays.
  if (swallowTap_) {
    swallowTap_ = false;
    return;
  }
  // The zones are shares of the window, not of the view, so the position is mapped to the window
  // before it is compared with the window's width.
  QWidget *w = window();
  const double x =
      w ? paged_->mapTo(w, viewPos.toPoint()).x() + (viewPos.x() - int(viewPos.x())) : viewPos.x();
  const double width = w ? w->width() : paged_->width();
  // Back and forward are meant in page order. The right-to-left case is settled by
  // horizontalTapZone, so the steps below stay -1 and +1 in both directions.
  switch (horizontalTapZone(x, width, state_->rtl())) {
  case TapZone::back:
    state_->goTo(state_->page() - 1);
    return;
  case TapZone::forward:
    state_->goTo(state_->page() + 1);
    return;
  case TapZone::middle:
    return;
  }
}

void ImageViewerScreen::onWheel(QPoint angleDelta, QPoint pixelDelta) {
  const WheelInput in = wheelInputOf(angleDelta, pixelDelta);
  if (in.kind == WheelInput::Kind::none)
    return;
  // A notch is 60 px; a touch-pad's fingers moving up go toward later pages.
  const double dy = in.kind == WheelInput::Kind::wheel ? in.dy : -in.dy;
  // In paged mode the state takes the distance and decides about the turn; nothing is scrolled
  // here.
  if (state_->mode() == ImageViewMode::paged) {
    state_->wheelPaged(dy);
    return;
  }
  // The state is asked first and can refuse the movement by returning false. A wheel notch and a
  // touch-pad movement have their own durations.
  if (state_->wheelWebtoon(dy))
    webtoon_->moveBy(dy,
                     in.kind == WheelInput::Kind::wheel ? viewer_motion::kWheelMs : viewer_motion::kPanMs);
}

void ImageViewerScreen::showMode() {
  const bool paged = state_->mode() == ImageViewMode::paged;
  // Set before the switch, so the pictures the new view asks for are held under its own limit, 7
  // when paged and 14 for the strip.
  images_->setCapacity(paged ? kPagedImages : kWebtoonImages);
  stack_->setCurrentWidget(paged ? static_cast<QWidget *>(paged_) : webtoon_);
  if (paged)
    paged_->setPage(state_->page());
  else
    webtoon_->jumpTo(state_->page(), 0.0); // the saved share follows at the first report
  refreshChrome();
}

// Ends with a new layout because the counter's width changes with its text, as from "9 / 10" to
// "10 / 10".
void ImageViewerScreen::refreshPage(int page) {
  const int total = state_->total();
  topBar_->setPage(page, total);
  bottomBar_->setPage(page, total);
  pageChip_->setText(QStringLiteral("%1 / %2").arg(page + 1).arg(total));
  pageChip_->adjustSize();
  // The lookup comes after the counters, so a failure in it cannot hold them back.
  guarded([&] { topBar_->setBookmarked(state_->bookmarkAt(page).has_value()); });
  layoutOverlays();
}

void ImageViewerScreen::refreshChrome() {
  bottomBar_->setMode(state_->mode(), state_->fit(), state_->rtl());
  // Bars and floating controls exclude each other: one flag shows the first group and hides the
  // second.
  const bool bars = chrome_->visible();
  topBar_->setVisible(bars);
  bottomBar_->setVisible(bars);
  menu_->setVisible(!bars);
  pageChip_->setVisible(!bars);
  progress_->setVisible(!bars);
  layoutOverlays();
}

// The overlays lie over the views outside the stacked layout, so they are placed by hand after
// whatever may change their size: a resize, a new page text or a change of mode.
void ImageViewerScreen::layoutOverlays() {
  const int w = width(), h = height();
  // The width goes in before the size hint is read, because it decides which button labels show
  // and so may change the hint.
  topBar_->setWindowWidth(window() ? window()->width() : w);
  const int topH = topBar_->sizeHint().height();
  topBar_->setGeometry(0, 0, w, topH);
  const int bottomH = bottomBar_->sizeHint().height();
  bottomBar_->setGeometry(0, h - bottomH, w, bottomH);
  menu_->adjustSize();
  // Offsets count from the bottom right corner: on a 400 by 800 screen a menu of 80 by 30 lands at
  // 308, 754.
  menu_->move(w - 12 - menu_->width(), h - 16 - menu_->height());
  pageChip_->adjustSize();
  pageChip_->move(12, h - 12 - pageChip_->height());
  progress_->setGeometry(0, h - progress_->height(), w, progress_->height());
  // Views and overlays are siblings, and the stack may bring the page it shows to the front, so
  // the overlays are raised again after each layout.
  for (QWidget *o :
       {static_cast<QWidget *>(topBar_), static_cast<QWidget *>(bottomBar_), static_cast<QWidget *>(menu_),
        static_cast<QWidget *>(pageChip_), static_cast<QWidget *>(progress_)})
    o->raise();
}

void ImageViewerScreen::resizeEvent(QResizeEvent *event) {
  Page::resizeEvent(event);
  layoutOverlays();
}

void ImageViewerScreen::toggleBookmark() {
  // A write the disk refused is told by the store's handler; the screen
  // stays as it was.
  guarded([this] {
    // The mark on the bar is not set here; it follows from bookmarksChanged through refreshPage.
    const QString line = state_->toggleBookmark();
    if (!line.isEmpty())
      showSnackBar(this, line, std::chrono::milliseconds(1000));
  });
}

// The screen may be deleted while the sheet is open. After the wait, self is tested before a
// member is used; the other openers follow the same rule.
QCoro::Task<> ImageViewerScreen::openBookmarks() {
  QPointer<ImageViewerScreen> self(this);
  std::optional<int> picked;
  try {
    // Held weakly because the sheet may call back after the screen and its state are gone.
    QPointer<ImageViewerState> state = state_.get();
    std::function<QCoro::Task<>(Bookmark)> onDelete = [state](Bookmark b) -> QCoro::Task<> {
      // A failed delete is logged; the row stays gone from the sheet.
      if (state)
        guarded([&] { state->deleteBookmark(b); });
      co_return;
    };
    QCoro::Task<std::optional<int>> showing = showPageBookmarkSheet(
        this, providers_, state_->pageBookmarks(), *thumbs_, state_->page(), state_->rtl(), onDelete);
    picked = co_await std::move(showing);
  } catch (...) {
    // A failure ends the sheet but not this function: picked stays empty, and input and counters
    // are still restored below.
    reportUncaught(std::current_exception());
  }
  if (!self)
    co_return;
  activate();
  // The current page's bookmark may have been deleted in the sheet, so its mark is read again.
  refreshPage(state_->page());
  if (picked)
    guarded([&] { state_->goTo(*picked); });
}

QCoro::Task<> ImageViewerScreen::openThumbnailGrid() {
  QPointer<ImageViewerScreen> self(this);
  QCoro::Task<std::optional<int>> showing =
      showThumbnailGridSheet(this, providers_, *thumbs_, state_->total(), state_->page(), state_->rtl());
  const std::optional<int> picked = co_await std::move(showing);
  if (!self)
    co_return;
  activate();
  if (picked)
    guarded([&] { state_->goTo(*picked); });
}

QCoro::Task<> ImageViewerScreen::openDirToc() {
  QPointer<ImageViewerScreen> self(this);
  QCoro::Task<std::optional<int>> showing =
      showFolderContentsSheet(this, providers_, state_->dirChapters(), state_->page());
  // The answer is the chapter's first page, counted from zero, not its place in the list, so it
  // goes to goTo unchanged.
  const std::optional<int> picked = co_await std::move(showing);
  if (!self)
    co_return;
  activate();
  if (picked)
    guarded([&] { state_->goTo(*picked); });
}

QCoro::Task<> ImageViewerScreen::openPdfText() {
  QPointer<ImageViewerScreen> self(this);
  // Hidden before the text covers the viewer, so the bars are not in the way on return. Without a
  // hook this is the whole effect.
  setChrome(false);
  if (!hooks_.openPdfText)
    co_return;
  // The text opens at the page shown.
  QCoro::Task<> opening = hooks_.openPdfText(this, state_->book(), state_->page());
  co_await std::move(opening);
  if (self)
    self->activate();
}

// Permission is given at once but the pop waits for the event loop. The request can come from a
// signal of the state or a button, and closing there could destroy the sender in the middle of its
// own call. The guard covers a screen deleted in the meantime.
void ImageViewerScreen::popRoute(std::optional<FolderNeighbor> neighbor) {
  allowPop_ = true;
  QPointer<ImageViewerScreen> self(this);
  QTimer::singleShot(0, this, [self, neighbor] {
    if (!self)
      return;
    if (neighbor)
      self->popWith(*neighbor);
    else
      self->pop();
  });
}

// A close asked for through popRoute passes whatever the bars say. Otherwise the bars' state
// decides, and it is told of a refusal so that it can react.
bool ImageViewerScreen::canPop() {
  if (allowPop_ || chrome_->allowsPop())
    return true;
  chrome_->refusedPop();
  return false;
}

} // namespace parvel
