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
// page through the widgets' own signals.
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

  ReaderTopBar *topBar() const { return topBar_; }
  ReaderBottomBar *bottomBar() const { return bottomBar_; }
  EdgeScrubber *scrubber() const { return scrubber_; }
  ReaderMiniControls *miniControls() const { return mini_; }
  QToolButton *followChip() const { return followChip_; }
  QToolButton *atEndChip() const { return atEndChip_; }
  QToolButton *atEndCancel() const { return atEndCancel_; }

private:
  // Lays out the scrubber and those of the rest that are to be shown.
  void place(bool bars, bool mini, bool followChip, bool atEnd);

  QWidget *page_;
  std::optional<ReaderThemeColors> colors_; // the ones last applied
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
