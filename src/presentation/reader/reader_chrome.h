#pragma once

#include "application/reader/page_estimator.h"
#include "application/settings/reader_settings.h"
#include "domain/models/book.h"
#include "domain/models/folder_units.h"

#include <QObject>

#include <optional>

class QToolButton;
class QWidget;

namespace parvel {

class EdgeScrubber;
class ReaderBottomBar;
class ReaderMiniControls;
class ReaderTopBar;

// Where the reading position stands, as the bars and the scrubber show it.
struct ViewerProgress {
  qint64 offset = 0;
  qint64 length = 0;
  bool atBottom = false;
  std::optional<PageInfo> page;
  std::optional<QString> remaining; // none: no remaining-time row
};

// What the floating elements and the bars show besides the position.
struct ReaderChromeShown {
  bool bars = false;
  bool hint = false;
  bool miniExpanded = false;
  bool miniShown = false; // speech or automatic scrolling drives the text
  bool speech = false;    // the mini controls steer speech
  bool playing = false;
  bool followChip = false;
  bool showScrubber = true;
  std::optional<qsizetype> searchCount;
  bool atEnd = false;                 // at the end with a next unit and the bars hidden
  std::optional<QString> nextName;    // the next unit's name
  std::optional<int> autoNextSeconds; // while the countdown runs
};

// The reader's chrome over a page widget: the top and bottom bars, the edge
// scrubber, the follow and at-end chips and the mini controls. It lays them
// out over the page and shows what it is given; what they do is wired by the
// page through the widgets' own signals. All but the scrubber are made on
// their first need (shown, or asked for), not with the reader's first page:
// `barsMade` is emitted then, for the page to wire them; what they were given
// before is applied as they are made.
class ReaderChrome : public QObject {
  Q_OBJECT
public:
  // In the colours given: the reader's first frame styles its bars once.
  ReaderChrome(QWidget *page, const Book &book, bool showHint, const ReaderThemeColors &colors);

  void setColors(const ReaderThemeColors &colors);
  void setNeighbors(const FolderNeighbors &neighbors);
  void show(const ReaderChromeShown &shown);
  void showProgress(const ViewerProgress &progress);
  void setSearchTicks(QList<double> ticks);
  void layout();
  // Whether the bars, chips and mini controls have been made.
  bool hasBars() const { return topBar_ != nullptr; }

  ReaderTopBar *topBar() { return makeBars(), topBar_; }
  ReaderBottomBar *bottomBar() { return makeBars(), bottomBar_; }
  EdgeScrubber *scrubber() const { return scrubber_; }
  ReaderMiniControls *miniControls() { return makeBars(), mini_; }
  QToolButton *followChip() { return makeBars(), followChip_; }
  QToolButton *atEndChip() { return makeBars(), atEndChip_; }
  QToolButton *atEndCancel() { return makeBars(), atEndCancel_; }

signals:
  void barsMade();

private:
  // Makes the bars, chips and mini controls unless they are.
  void makeBars();
  void applyColors();
  void applyShown(const ReaderChromeShown &s);
  void applyProgress(const ViewerProgress &p);
  // Lays out the scrubber and those of the rest that are to be shown.
  void place(bool bars, bool mini, bool followChip, bool atEnd);

  QWidget *page_;
  Book book_;
  bool showHint_;
  ReaderThemeColors colors_;
  std::optional<ReaderThemeColors> appliedColors_; // the ones last applied to the bars
  std::optional<FolderNeighbors> neighbors_;
  std::optional<ReaderChromeShown> shown_;
  std::optional<ViewerProgress> progress_;
  ReaderTopBar *topBar_ = nullptr;
  ReaderBottomBar *bottomBar_ = nullptr;
  EdgeScrubber *scrubber_ = nullptr;
  ReaderMiniControls *mini_ = nullptr;
  QToolButton *followChip_ = nullptr;
  QWidget *atEndRow_ = nullptr;
  QToolButton *atEndChip_ = nullptr;
  QToolButton *atEndCancel_ = nullptr;
};

} // namespace parvel
