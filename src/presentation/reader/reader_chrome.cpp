/*
 * Creates, places and shows the controls that float over the reader's page. The edge scrubber
 * exists from the start, while the bars, chips and mini controls are built by makeBars() the first
 * time one is wanted. Until then colours, neighbours, progress and the last requested state are
 * only remembered, and makeBars() replays them. A non-null topBar_ is the sign that all of these
 * exist. No layout manages the page, so place() computes every position from the page's size, and
 * layout() repeats that for what is currently showing.
 */
#include "presentation/reader/reader_chrome.h"

#include "application/reader/reader_labels.h"
#include "core/i18n/tr.h"
#include "presentation/reader/edge_scrubber.h"
#include "presentation/reader/reader_bars.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/icons.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace parvel {

namespace {

// Replaces the colour's own alpha and does not multiply it.
QColor withOpacity(QRgb argb, double opacity) {
  QColor c = QColor::fromRgba(argb);
  c.setAlphaF(opacity);
  return c;
}

QString css(const QColor &c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

} // namespace

// The page is parent to this object and to the widgets made here, so they are destroyed with it.
ReaderChrome::ReaderChrome(QWidget *page, const Book &book, bool showHint, const ReaderThemeColors &colors)
    : QObject(page), page_(page), book_(book), showHint_(showHint), colors_(colors) {
  scrubber_ = new EdgeScrubber(page);
  scrubber_->setObjectName(QStringLiteral("readerScrubber"));
  scrubber_->setColors(withOpacity(colors.faded, 0.25), withOpacity(colors.faded, 0.7),
                       QColor::fromRgba(0xCCFFB300));
}

void ReaderChrome::makeBars() {
  // Makes a second call harmless; without it another set of widgets would be created over the
  // first.
  if (topBar_)
    return;
  QWidget *page = page_;
  atEndRow_ = new QWidget(page);
  auto *atEnd = new QHBoxLayout(atEndRow_);
  atEnd->setContentsMargins(0, 0, 0, 0);
  atEndChip_ = new QToolButton(atEndRow_);
  atEndChip_->setObjectName(QStringLiteral("readerAtEndChip"));
  atEndChip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  atEndChip_->setIconSize(QSize(18, 18));
  atEndCancel_ = new QToolButton(atEndRow_);
  atEndCancel_->setObjectName(QStringLiteral("readerAtEndCancel"));
  atEndCancel_->setAutoRaise(true);
  atEndCancel_->setToolTip(parvel::tr(QStringLiteral("자동 넘김 취소")));
  atEnd->addWidget(atEndChip_);
  atEnd->addWidget(atEndCancel_);
  atEndRow_->hide();

  followChip_ = new QToolButton(page);
  followChip_->setObjectName(QStringLiteral("readerFollowChip"));
  followChip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  followChip_->setText(parvel::tr(QStringLiteral("현재 문장으로")));
  followChip_->hide();

  mini_ = new ReaderMiniControls(colors_, page);
  mini_->hide();

  topBar_ = new ReaderTopBar(colors_, page);
  topBar_->setTitle(book_.title);
  const bool plainText = bookFormat(book_.type).offersEncoding;
  topBar_->setEncoding(plainText ? std::optional<QString>(book_.encoding) : std::nullopt);
  topBar_->hide();

  bottomBar_ = new ReaderBottomBar(book_.type, showHint_, colors_, page);
  bottomBar_->hide();
  // The bars and mini controls were built with these colours already, so this mainly styles the
  // two chips and the cancel button.
  applyColors();
  // From here on, whatever was set before the bars existed is handed to them.
  if (neighbors_)
    bottomBar_->setNeighbors(*neighbors_);
  if (progress_)
    applyProgress(*progress_);
  emit barsMade(); // wired before they show
  // show() stores the state before calling makeBars(), so the request that caused the building is
  // carried out here.
  if (shown_)
    applyShown(*shown_);
}

void ReaderChrome::setColors(const ReaderThemeColors &colors) {
  if (colors_ == colors)
    return;
  colors_ = colors;
  scrubber_->setColors(withOpacity(colors.faded, 0.25), withOpacity(colors.faded, 0.7),
                       QColor::fromRgba(0xCCFFB300));
  // Without bars the new colours wait in colors_ until makeBars() applies them.
  if (topBar_)
    applyColors();
}

void ReaderChrome::applyColors() {
  // Compared with what was last applied and not with colors_, which setColors() has already
  // overwritten by now. Before the first run appliedColors_ is empty, so the styling is not
  // skipped.
  if (appliedColors_ && *appliedColors_ == colors_)
    return;
  appliedColors_ = colors_;
  const ReaderThemeColors &colors = colors_;
  topBar_->setColors(colors);
  bottomBar_->setColors(colors);
  mini_->setColors(colors);
  const QString chip =
      QStringLiteral("QToolButton { color: %1; background: %2; border-radius: 8px;"
                     " padding: 6px 12px; }")
          .arg(css(QColor::fromRgba(colors.foreground)), css(withOpacity(colors.surface, 0.94)));
  setStyleSheetIfChanged(followChip_, chip);
  followChip_->setIcon(icon(Icon::myLocation, QColor::fromRgba(colors.accent), 18));
  setStyleSheetIfChanged(atEndChip_, chip);
  atEndChip_->setIcon(icon(Icon::lastPage, QColor::fromRgba(colors.accent), 18));
  atEndCancel_->setIcon(icon(Icon::close, QColor::fromRgba(colors.faded), 18));
}

void ReaderChrome::setNeighbors(const FolderNeighbors &neighbors) {
  neighbors_ = neighbors;
  if (bottomBar_)
    bottomBar_->setNeighbors(neighbors);
}

void ReaderChrome::show(const ReaderChromeShown &s) {
  shown_ = s;
  // The full bars take precedence, so the mini controls are hidden while the bars are up.
  const bool mini = s.miniShown && !s.bars;
  // The hint counts as a reason to build because it sits on a button of the bottom bar. A request
  // for the scrubber alone builds nothing.
  if (!topBar_ && (s.bars || mini || s.followChip || s.atEnd || s.hint))
    makeBars(); // shows them
  else if (!topBar_) {
    place(false, false, false, false);
    scrubber_->setVisible(s.showScrubber);
  } else
    applyShown(s);
}

// Needs the bars to exist. Texts and inner buttons are set first because place() measures the
// chips and the mini controls, and their size depends on that content.
void ReaderChrome::applyShown(const ReaderChromeShown &s) {
  bottomBar_->setHintVisible(s.hint);
  topBar_->setSearchCount(s.searchCount);
  mini_->setState(s.miniExpanded, s.speech, s.playing);
  if (s.nextName) {
    const QString name = *s.nextName;
    // With 5 seconds left and a unit named X the chip counts down as "5초 후 — X" and the cancel
    // button shows; with no countdown it reads "다음 화: X" and there is nothing to cancel.
    atEndChip_->setText(s.autoNextSeconds
                            ? trf(QStringLiteral("{sec}초 후 — {name}"),
                                  {{QStringLiteral("sec"), QString::number(*s.autoNextSeconds)},
                                   {QStringLiteral("name"), name}})
                            : trf(QStringLiteral("다음 화: {name}"), {{QStringLiteral("name"), name}}));
  }
  atEndCancel_->setVisible(s.autoNextSeconds.has_value());
  const bool mini = s.miniShown && !s.bars;
  // Each is placed before it shows: one shown at an old place would take the
  // pointer's hover there first.
  place(s.bars, mini, s.followChip, s.atEnd);
  topBar_->setVisible(s.bars);
  bottomBar_->setVisible(s.bars);
  scrubber_->setVisible(s.showScrubber);
  mini_->setVisible(mini);
  followChip_->setVisible(s.followChip);
  atEndRow_->setVisible(s.atEnd);
}

void ReaderChrome::showProgress(const ViewerProgress &p) {
  // Kept even without a bottom bar, so that one built later starts at the right position.
  progress_ = p;
  scrubber_->setTotal(p.length);
  scrubber_->setPosition(p.offset);
  if (bottomBar_)
    applyProgress(p);
}

void ReaderChrome::applyProgress(const ViewerProgress &p) {
  bottomBar_->setProgress(readingFraction(p.offset, p.length, p.atBottom));
  bottomBar_->setPage(p.page);
  bottomBar_->setRemaining(p.remaining);
}

void ReaderChrome::setSearchTicks(QList<double> ticks) {
  scrubber_->setTicks(std::move(ticks));
}

// For a changed page size. isHidden() reads each control's own flag, so one that is due to show is
// still placed while the page itself is not visible.
void ReaderChrome::layout() {
  if (!topBar_)
    place(false, false, false, false);
  else
    place(!topBar_->isHidden(), !mini_->isHidden(), !followChip_->isHidden(), !atEndRow_->isHidden());
}

// The flags tell what is about to be shown, which may differ from what is visible at the moment of
// the call.
void ReaderChrome::place(bool bars, bool mini, bool followChip, bool atEnd) {
  const int w = page_->width();
  const int h = page_->height();
  // Leaves 48 pixels free above and below: a page 800 high gives a scrubber 704 high. Below 96 the
  // height stops at 0 and does not turn negative.
  scrubber_->setGeometry(w - EdgeScrubber::kWidth, 48, EdgeScrubber::kWidth, std::max(0, h - 96));
  // The hidden ones are placed as they are shown: measuring one now would
  // load its fonts and shape its labels for nothing.
  if (atEnd) {
    atEndRow_->adjustSize();
    // Centred, with its lower edge 44 pixels above the page's; the follow chip below uses 76. On a
    // page 400 wide, a row of 120 starts at 140.
    atEndRow_->move((w - atEndRow_->width()) / 2, h - 44 - atEndRow_->height());
  }
  if (followChip) {
    followChip_->adjustSize();
    followChip_->move((w - followChip_->width()) / 2, h - 76 - followChip_->height());
  }
  if (mini) {
    mini_->adjustSize();
    mini_->move(10, h - 18 - mini_->height());
  }
  if (bars) {
    topBar_->setGeometry(0, 0, w, topBar_->sizeHint().height());
    // The width is set before the height is asked for. heightForWidth() is negative when the
    // layout has no such rule, and the size hint is used then.
    bottomBar_->resize(w, bottomBar_->sizeHint().height());
    const int bottom =
        bottomBar_->heightForWidth(w) > 0 ? bottomBar_->heightForWidth(w) : bottomBar_->sizeHint().height();
    bottomBar_->setGeometry(0, h - bottom, w, bottom);
  }
  // Each raise() puts its widget on top, so the scrubber ends up lowest of these and the bottom
  // bar, last in the list, highest.
  scrubber_->raise();
  // Until makeBars() has run, the pointers below lead to no widgets.
  if (!topBar_)
    return;
  for (QWidget *wdg : {atEndRow_, static_cast<QWidget *>(followChip_), static_cast<QWidget *>(mini_),
                       static_cast<QWidget *>(topBar_), static_cast<QWidget *>(bottomBar_)})
    wdg->raise();
}

} // namespace parvel
