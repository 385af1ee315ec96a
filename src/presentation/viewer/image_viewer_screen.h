#pragma once
// The page viewer for image books (archives, image folders, rendered PDF
// pages), paged or as a webtoon strip. Pushed with the book and its page
// source, which it owns from then on; its result is the neighbouring unit of
// the folder to open next, or none.

#include "application/input/viewer_input.h"
#include "application/providers/provider_container.h"
#include "application/viewer/image_viewer_state.h"
#include "application/viewer/viewer_chrome_state.h"
#include "presentation/ui/navigator.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;
class QLabel;
class QToolButton;

namespace parvel {

class ImageBottomBar;
class ImagePageSource;
class ImageProgressLine;
class ImageTopBar;
class PageImages;
class PagedImageView;
class PageThumbnails;
class WebtoonView;

// Seams for tests; the application leaves them empty.
struct ImageViewerHooks {
  ImageViewerState::Clock clock;
  int chromeMs = 3000;
  // The PDF's text view above the viewer; set by the opener for PDF books.
  std::function<QCoro::Task<>(QWidget *context, Book book, int page)> openPdfText;
};

class ImageViewerScreen : public Page, private ViewerInputTarget {
  Q_OBJECT
public:
  ImageViewerScreen(ProviderContainer &providers, Book book, std::shared_ptr<ImagePageSource> source,
                    bool showChrome = false, ImageViewerHooks hooks = {}, QWidget *parent = nullptr);
  ~ImageViewerScreen() override;

  ImageViewerState *state() const { return state_.get(); }
  ViewerInput *input() const { return input_; }
  ViewerChromeState *chrome() const { return chrome_; }
  PagedImageView *pagedView() const { return paged_; }
  WebtoonView *webtoonView() const { return webtoon_; }
  ImageTopBar *topBar() const { return topBar_; }
  ImageBottomBar *bottomBar() const { return bottomBar_; }
  QToolButton *menuButton() const { return menu_; }
  QLabel *pageChip() const { return pageChip_; }
  ImageProgressLine *progressLine() const { return progress_; }
  PageImages *images() const { return images_; }
  PageThumbnails *thumbs() const { return thumbs_.get(); }

  // The commands of the bars and the input (public for the tests that drive them).
  void pageAction(int dir);
  void setChrome(bool visible);
  void toggleChrome();
  void toggleBookmark();
  QCoro::Task<> openBookmarks();
  QCoro::Task<> openThumbnailGrid();
  QCoro::Task<> openDirToc();
  QCoro::Task<> openPdfText();
  // Closes the screen after the current event with the neighbour, or none.
  void popRoute(std::optional<FolderNeighbor> neighbor = std::nullopt);

  bool canPop() override;

protected:
  void closing() override;
  void resizeEvent(QResizeEvent *event) override;

private:
  // ViewerInputTarget
  bool inputInFront() const override;
  ViewerInputContext inputContext() const override;
  void inputMoveBy(double dy, int durationMs) override;
  void inputUserMoved() override;
  void inputStep(const ViewerStep &step) override;

  void dismissChromeOnPress();
  void onTapZone(QPointF viewPos);
  void onWheel(QPoint angleDelta, QPoint pixelDelta);
  void showMode();
  void refreshPage(int page);
  void refreshChrome();
  void layoutOverlays();
  void activate();
  void deactivate();
  void dispose();
  // The screen's own teardown, run by the reading place's close.
  void addCloseSteps();

  ProviderContainer &providers_;
  ImageViewerHooks hooks_;
  std::shared_ptr<ImagePageSource> source_;
  std::unique_ptr<ImageViewerState> state_;
  std::unique_ptr<PageThumbnails> thumbs_;
  PageImages *images_ = nullptr;
  QStackedLayout *stack_ = nullptr;
  PagedImageView *paged_ = nullptr;
  WebtoonView *webtoon_ = nullptr;
  ViewerChromeState *chrome_ = nullptr;
  ViewerInput *input_ = nullptr;
  ImageTopBar *topBar_ = nullptr;
  ImageBottomBar *bottomBar_ = nullptr;
  QToolButton *menu_ = nullptr;
  QLabel *pageChip_ = nullptr;
  ImageProgressLine *progress_ = nullptr;
  bool swallowTap_ = false;
  bool allowPop_ = false;
  bool disposed_ = false;
};

} // namespace parvel
