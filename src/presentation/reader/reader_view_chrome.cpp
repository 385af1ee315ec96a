// The reader's commands: the wiring of its chrome, the panel launchers,
// speech following and automatic scrolling.

#include "presentation/reader/reader_view.h"

#include "presentation/library_screen/open_routines.h"

#include "application/async/spawn.h"
#include "application/epub_web/epub_web_session.h"
#include "application/library/book_opens_as.h"
#include "application/providers/app_providers.h"
#include "application/reader/book_annotations.h"
#include "application/reader/reader_annotations.h"
#include "application/reader/reader_file.h"
#include "application/reader/reader_labels.h"
#include "application/reader/reader_library.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "presentation/library_screen/open_routines.h"
#include "presentation/reader/edge_scrubber.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_bars.h"
#include "presentation/reader/reader_chrome.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <cmath>

namespace parvel {

namespace {

// Waits for the annotations panel, then re-reads the highlights it may have changed.
QCoro::Task<> thenReloadHighlights(QPointer<ReaderView> view, QCoro::Task<> panel) {
  // Both parameters are taken by value, so the panel task and the view pointer live in this
  // coroutine's own frame for as long as the wait lasts.
  co_await std::move(panel);
  // The view can be destroyed while the panel is open; the QPointer is then null and there is
  // nothing to refresh.
  if (view)
    view->reloadHighlights();
}

} // namespace

// A clock supplied through the hooks replaces the system time. Bookmarks, highlights and
// re-decoded books take their time from here, so one hook governs all three.
Instant ReaderView::now() const {
  return hooks_.clock ? hooks_.clock() : Instant::now();
}

// Wiring happens in two steps. The scrubber and the neighbours are set at once, while the controls
// inside the bars are connected by wireBars when barsMade arrives, since they do not exist before
// that.
void ReaderView::wireChrome() {
  connect(bars_->scrubber(), &EdgeScrubber::seek, this, [this](double ratio) {
    // The scrubber reports a share of the text, not a row: 0.25 in a text of 10,000 characters
    // jumps to offset 2,500.
    guarded([&] { position_->jumpToOffset(std::llround(ratio * double(model_->text().size()))); });
  });
  bars_->setNeighbors(neighbors_);
  // The bars are made on their first need, after the first page.
  connect(bars_, &ReaderChrome::barsMade, this, &ReaderView::wireBars);
}

// Must run after the bars are made, because it dereferences the chips, the mini controls and both
// bars to connect them.
void ReaderView::wireBars() {
  connect(bars_->atEndChip(), &QToolButton::clicked, this, [this] {
    // The countdown is stopped first, so that a later tick cannot open the next unit a second
    // time.
    autoNextTimer_.stop();
    openNeighbor(+1);
  });
  connect(bars_->atEndCancel(), &QToolButton::clicked, this, [this] { cancelAutoNext(); });
  connect(bars_->followChip(), &QToolButton::clicked, this, [this] { guarded([this] { resumeFollow(); }); });

  ReaderMiniControls *mini = bars_->miniControls();
  connect(mini, &ReaderMiniControls::expand, this, [this] { chrome_->setMiniExpanded(true); });
  connect(mini, &ReaderMiniControls::playPause, this, [this] { guarded([this] { ttsToggle(); }); });
  connect(mini, &ReaderMiniControls::stop, this, [this] {
    chrome_->setMiniExpanded(false);
    // The mini controls serve both moving modes, so the reading mode decides what the stop button
    // ends.
    if (position_->mode() == ReadingMode::TtsFollow)
      spawn(tts_->stop());
    else
      stopAutoScroll();
    // stopAutoScroll returns without a refresh when the mode is not AutoScroll, and stopping
    // speech is only spawned, so the collapsed controls are shown from here.
    refreshChrome();
  });
  connect(mini, &ReaderMiniControls::fullMenu, this, [this] {
    chrome_->setMiniExpanded(false);
    chrome_->setVisible(true);
  });
  connect(mini, &ReaderMiniControls::collapse, this, [this] { chrome_->setMiniExpanded(false); });

  ReaderTopBar *top = bars_->topBar();
  connect(top, &ReaderTopBar::back, this, [this] {
    // An empty answer leaves the reader without naming a unit to open next; the table of contents
    // and the countdown pass a neighbour through the same callback.
    if (popRoute)
      popRoute(std::nullopt);
  });
  connect(top, &ReaderTopBar::addBookmark, this, [this] { guarded([this] { addBookmark(); }); });
  connect(top, &ReaderTopBar::clearSearch, this, [this] { setSearch(std::nullopt); });
  connect(top, &ReaderTopBar::changeEncoding, this, [this] { spawn(openEncoding()); });

  ReaderBottomBar *bottom = bars_->bottomBar();
  connect(bottom, &ReaderBottomBar::prevUnit, this, [this] { openNeighbor(-1); });
  connect(bottom, &ReaderBottomBar::nextUnit, this, [this] { openNeighbor(+1); });
  connect(bottom, &ReaderBottomBar::sliderDragged, this, [this](double v) {
    // Dragging only previews the place; the jump waits for sliderDropped. From 0.9995 upward the
    // flag is true, so the last sliver of the slider counts as the end: in 10,000 characters that
    // is offset 9,995 and beyond.
    position_->previewPosition(std::llround(double(model_->text().size()) * v), v >= 0.9995);
  });
  connect(bottom, &ReaderBottomBar::sliderDropped, this, [this](double v) {
    guarded([&] { position_->jumpToOffset(std::llround(v * double(model_->text().size()))); });
  });
  connect(bottom, &ReaderBottomBar::command, this,
          [this](ReaderCommand c) { guarded([&] { runCommand(c); }); });
}

// Gathers the whole visible state afresh on each call instead of patching single controls, so
// callers only change their own state and then call this. It does nothing before the chrome exists
// or after disposal.
void ReaderView::refreshChrome() {
  if (!bars_ || disposed_)
    return;
  const TtsPlayback &speech = tts_->state();
  const ReadingMode mode = position_->mode();
  ReaderChromeShown s;
  s.bars = chrome_->visible();
  s.hint = chrome_->hintVisible();
  s.miniExpanded = chrome_->miniExpanded();
  s.miniShown = mode != ReadingMode::Manual;
  s.speech = mode == ReadingMode::TtsFollow;
  s.playing = speech.status == TtsStatus::playing;
  // Offered only while speech plays and the reader has scrolled away from it. Paused speech shows
  // no chip.
  s.followChip = s.playing && !ttsFollowing_;
  s.showScrubber = settings_.showScrubber;
  // A search without matches gives 0, while no search at all gives an empty value, so the bars can
  // tell the two apart.
  s.searchCount = search_ ? std::optional<qsizetype>(search_->matches.size()) : std::nullopt;
  // The offer of the next unit needs a next unit, the bottom of the text and hidden bars.
  s.atEnd = position_->atBottom() && neighbors_.next && !s.bars;
  if (neighbors_.next)
    s.nextName = neighbors_.next->name;
  if (autoNextTimer_.isActive())
    s.autoNextSeconds = autoNextSec_;
  bars_->show(s);
  applyChromeInsets();
}

// Carries only what changes with the reading position, apart from refreshChrome, so that moving
// through the text need not rebuild the state of the controls.
void ReaderView::refreshProgress() {
  if (!bars_ || disposed_)
    return;
  ViewerProgress p;
  p.offset = position_->offset();
  p.length = model_->text().size();
  p.atBottom = position_->atBottom();
  p.page = position_->pageInfo();
  // Without a measured reading speed there is no remaining text to show.
  p.remaining = readSpeed_ ? remainingText(p.offset) : std::nullopt;
  bars_->showProgress(p);
}

std::optional<QString> ReaderView::remainingText(qint64 offset) const {
  return remainingLabel(offset, model_->text().size(), chapterEndOffset(model_->index(), offset), readSpeed_);
}

QString ReaderView::locationOf(qint64 offset) const {
  return locationLabel(model_->index(), offset);
}

qint64 ReaderView::chapterEnd() const {
  return chapterEndOffset(model_->index(), position_->offset());
}

// Every change of the search result goes through here, so that search_, the model's marks, the
// scrubber ticks and the match count stay in step. An empty value clears all four.
void ReaderView::setSearch(std::optional<SearchResult> search) {
  search_ = std::move(search);
  model_->setSearch(search_);
  list_->decorationsChanged();
  QList<double> ticks;
  const qint64 length = model_->text().size();
  // Ticks are shares of the text length: a match at 2,500 of 10,000 gives 0.25. An empty text
  // gives no ticks, which also avoids dividing by zero.
  if (search_ && length > 0)
    for (const SearchMatch &m : search_->matches)
      ticks.append(double(m.start) / double(length));
  bars_->setSearchTicks(std::move(ticks));
  refreshChrome();
}

// Finds the offset of the first row that is not hidden under the top inset. Row edges come as
// fractions of the viewport height, so the inset is turned into the same measure before comparing.
qint64 ReaderView::firstSeenOffset() const {
  const double h = list_->viewport()->height();
  // A viewport without height has no visible rows and would make the division below meaningless.
  if (h <= 0)
    return position_->offset();
  // Half a pixel: a row ending at the bar's edge is not seen.
  const double covered = (list_->topInset() + 0.5) / h;
  const TextIndex &index = model_->index();
  for (const ItemPosition &p : list_->itemPositions()) {
    // With an inset of 60 in a viewport of 800 pixels, covered is about 0.0756: a row ending at
    // 0.075 is skipped, one ending at 0.1 is taken even if its upper part is hidden. Rows starting
    // at or below the lower edge are skipped too.
    if (p.trailing <= covered || p.leading >= 1.0)
      continue;
    const qint64 start = index.lineStarts.value(p.index, 0);
    // A row ends where the next one starts; the last row has no successor and ends with the text.
    const qint64 end =
        p.index + 1 < index.lineStarts.size() ? qint64(index.lineStarts[p.index + 1]) : index.length;
    // A jump may have aimed into the middle of this row. If the row spans 100 to 400 and the
    // target is 250, the answer is 250 rather than 100, so a bookmark set after a jump keeps the
    // exact place.
    if (const std::optional<qint64> target = position_->jumpTarget();
        target && *target >= start && *target < end)
      return *target;
    return start;
  }
  return position_->offset();
}

void ReaderView::addBookmark() {
  // Uses the first seen row rather than the stored position, so that the bookmark names text
  // outside the covered top strip.
  const Bookmark b = bookmarkAt(model_->text(), book_.hash, firstSeenOffset(), now());
  // Refused by the disk: kept and written with the next write; the store's
  // handler says so.
  if (!annotations_->putBookmark(b))
    return;
  showSnackBar(this, parvel::tr(QStringLiteral("책갈피를 추가했습니다")));
}

void ReaderView::openSearch() {
  QPointer<ReaderView> self(this);
  SearchPanelArgs args;
  args.text = model_->text();
  // Handing the last result back lets a reopened panel start from the search whose marks are still
  // in the text.
  args.lastResult = search_;
  args.onJump = [self](qint64 offset) {
    if (self)
      self->position_->jumpToOffset(offset, 0.35);
  };
  args.onResult = [self](std::optional<SearchResult> result) {
    if (self)
      self->setSearch(std::move(result));
  };
  spawn(hooks_.panels.search(this, providers_, std::move(args)));
}

// Panels are spawned, not awaited, so this returns while they are still open. Their callbacks may
// therefore run after the view is gone, and each one that uses it checks the QPointer first.
void ReaderView::runCommand(ReaderCommand command) {
  QPointer<ReaderView> self(this);
  const JumpCallback jump = [self](qint64 offset, double alignment, bool trackReturn) {
    if (self)
      self->position_->jumpToOffset(offset, alignment, trackReturn);
  };
  switch (command) {
  case ReaderCommand::toc: {
    TocPanelArgs args;
    args.index = model_->index();
    args.currentOffset = position_->offset();
    args.onJump = jump;
    args.units = units_.units;
    args.currentUnit = units_.index;
    args.onOpenUnit = [self](FolderNeighbor unit) {
      // Leaving the reader is put off to the next turn of the event loop, so that the panel's
      // callback returns before the route is popped. The pointer is checked again because the view
      // may vanish in between.
      QTimer::singleShot(0, self, [self, unit] {
        if (self && self->popRoute)
          self->popRoute(unit);
      });
    };
    spawn(hooks_.panels.toc(this, providers_, std::move(args)));
    return;
  }
  case ReaderCommand::bookmarks: {
    BookmarkPanelArgs args;
    args.bookHash = book_.hash;
    args.onJump = jump;
    args.locationLabel = [self](qint64 offset) { return self ? self->locationOf(offset) : QString(); };
    args.textOf = [self](qint64 start, qint64 end) {
      return self ? textBetween(self->model_->text(), start, end) : QString();
    };
    spawn(thenReloadHighlights(self, hooks_.panels.bookmarks(this, providers_, std::move(args))));
    return;
  }
  case ReaderCommand::search:
    openSearch();
    return;
  case ReaderCommand::pageJump: {
    const std::optional<PageInfo> info = position_->pageInfo();
    const double perPage = position_->charsPerPage();
    // The dialog needs a page total and a page size. Until both are known, the reader is told to
    // try again later and no panel opens.
    if (!info || perPage <= 0.0) {
      showSnackBar(this,
                   parvel::tr(QStringLiteral("쪽 정보를 아직 계산 중입니다 — 잠시 후 다시 시도해 주세요")));
      return;
    }
    PageJumpPanelArgs args;
    args.current = info->current;
    args.total = info->total;
    args.onGo = [self](qint64 page) {
      if (!self)
        return;
      const qint64 length = self->model_->text().size();
      // Pages count from 1, so page 3 at 500 characters per page lands on offset 1,000. The page
      // size is read when the reader confirms, not when the panel opens, and the result is clamped
      // to the text.
      const qint64 to = std::llround(double(page - 1) * self->position_->charsPerPage());
      self->position_->jumpToOffset(std::clamp<qint64>(to, 0, length));
    };
    spawn(hooks_.panels.pageJump(this, providers_, std::move(args)));
    return;
  }
  case ReaderCommand::epubWeb: {
    // The web view opens above the reader, which shows again when it closes.
    chrome_->setVisible(false);
    spawn(viewOriginalLayout());
    return;
  }
  case ReaderCommand::pdfPages:
    // The page view opens above the reader, which shows again when it closes.
    chrome_->setVisible(false);
    spawn(openPdfPagesAndView(this, providers_, book_.localPath, book_));
    return;
  case ReaderCommand::tts: {
    TtsPanelArgs args;
    args.onStart = [self] {
      if (self)
        self->startTts();
    };
    // Passed as a function because the position, and with it the current chapter, can change while
    // the panel is open.
    args.chapterEndOffset = [self] { return self ? self->chapterEnd() : qint64(0); };
    args.autoScroll = position_->mode() == ReadingMode::AutoScroll;
    args.onAutoScrollChanged = [self](bool on) {
      if (!self)
        return;
      if (on)
        self->startAutoScroll();
      else
        self->stopAutoScroll();
    };
    spawn(hooks_.panels.tts(this, providers_, std::move(args)));
    return;
  }
  case ReaderCommand::textSettings:
    spawn(hooks_.panels.textSettings(this, providers_));
    return;
  case ReaderCommand::behaviorSettings:
    spawn(hooks_.panels.behaviorSettings(this, providers_));
    return;
  }
}

// Shows the book in its web layout and, if the reader then chooses the text mode, carries the
// place reached there over to this view.
QCoro::Task<> ReaderView::viewOriginalLayout() {
  QPointer<ReaderView> self(this);
  // Lives in this frame because the web view gets its address; it has to stay valid until the wait
  // ends and is read again afterwards.
  ExtractedEpub shown;
  QCoro::Task<std::optional<QString>> viewing = openEpubWebView(
      this, providers_, book_.localPath, book_, &shown); // records the mode its answer chooses
  const std::optional<QString> answer = co_await std::move(viewing);
  // Any other answer, or none, leaves the text where it was.
  if (!self || answer != QStringView(kEpubModeText))
    co_return;
  // The stored web place is translated into a text offset through the extracted book and the
  // document starts. When no offset can be found, the view does not move.
  const std::optional<qint64> to =
      textOffsetOfWebPlace(shown, position_->place().stored(), documentStarts_, model_->text().size());
  if (to)
    position_->jumpToOffset(*to);
}

// Decodes the book again with the chosen encoding, stores the new record and hands both to reopen.
// The text in this view is not replaced in place.
QCoro::Task<> ReaderView::openEncoding() {
  QPointer<ReaderView> self(this);
  QCoro::Task<std::optional<QString>> choosing = hooks_.panels.encoding(this, providers_, book_, opened_);
  const std::optional<QString> chosen = co_await std::move(choosing);
  // Choosing the encoding already in use ends here, without decoding or storing.
  if (!self || !chosen || *chosen == book_.encoding)
    co_return;
  BusyDialog busy(window(), QString());
  try {
    const qint64 length = model_->text().size();
    // Offsets do not carry over between two decodings, so the place is kept as a share: 2,500 of
    // 10,000 becomes 0.25. An empty text counts as the start.
    const double ratio = length > 0 ? double(position_->offset()) / double(length) : 0.0;
    // A copy, so that the record stored after the wait is the one whose file was decoded.
    const Book old = book_;
    QCoro::Task<OpenedText> decoding = decodeTextAs(providers_, old.localPath, *chosen);
    const OpenedText text = co_await std::move(decoding);
    if (!self)
      co_return;
    const Book fresh = library_->storeRedecoded(old, text, *chosen, ratio, now());
    busy.close();
    if (reopen)
      reopen(fresh, ReaderText{text, {}, {}});
  } catch (const std::exception &e) {
    if (self) {
      busy.close();
      showSnackBar(this,
                   trf(QStringLiteral("재디코딩 실패: {err}"), {{QStringLiteral("err"), errorText(e)}}));
    }
  }
}

// ---- speech ----

void ReaderView::ttsToggle() {
  // Paused speech goes on where it was; stopped speech starts anew from the reading position
  // through startTts.
  switch (tts_->state().status) {
  case TtsStatus::playing:
    spawn(tts_->pause());
    break;
  case TtsStatus::paused:
    tts_->resume();
    break;
  case TtsStatus::stopped:
    startTts();
    break;
  }
}

void ReaderView::startTts() {
  if (disposed_)
    return;
  // Silent, because the mode changes again just below and a refresh here would briefly show the
  // manual state.
  stopAutoScroll(true);
  // Nothing moved yet: the place stays the one shown (a spoken sentence's or
  // a jump's target) until speech reaches a sentence, so a start the engine
  // refuses leaves it, and the stored progress, as they were.
  position_->setMode(ReadingMode::TtsFollow);
  // Following starts switched on, even if the reader had scrolled away from an earlier speech.
  ttsFollowing_ = true;
  chrome_->hideCancellingTimer();
  tts_->setTitle(book_.title);
  ttsStart_.emplace(position_->offset(), -1);
  spawn(tts_->playFrom(position_->offset(), model_->text(), book_.hash));
}

// Brings the view back to the spoken sentence after the reader scrolled away from it.
void ReaderView::resumeFollow() {
  ttsFollowing_ = true;
  refreshChrome();
  const qint64 s = tts_->state().sentStart;
  // A negative start means no sentence has been reached; following is on again, but there is no
  // row to scroll to.
  if (s >= 0) {
    // After speech has stopped, the list still scrolls to the last sentence, but the reading
    // position is left alone.
    if (tts_->state().status != TtsStatus::stopped)
      position_->followSpeech(s);
    list_->scrollToRow(model_->index().lineForOffset(s), 0.25, 250);
  }
}

// A scroll by hand ends automatic scrolling altogether, whereas speech plays on and only the
// following stops. Further scrolls change nothing until following is resumed.
void ReaderView::onUserScrollIntervention() {
  if (position_->mode() == ReadingMode::AutoScroll) {
    stopAutoScroll();
  } else if (position_->mode() == ReadingMode::TtsFollow && ttsFollowing_) {
    ttsFollowing_ = false;
    refreshChrome();
  }
}

// ---- automatic scrolling ----

void ReaderView::startAutoScroll() {
  if (disposed_)
    return;
  // Speech and automatic scrolling exclude each other; startTts stops the scrolling in the same
  // way.
  spawn(tts_->stop());
  // Automatic scrolling counts as reading: without this mark, reaching the end would not start the
  // countdown to the next unit.
  position_->markUserMoved();
  position_->setMode(ReadingMode::AutoScroll);
  autoScrollTimer_.start();
  chrome_->hideCancellingTimer();
}

// The timer is stopped in any mode, but the mode returns to Manual only from AutoScroll, so a call
// during speech does not end the following.
void ReaderView::stopAutoScroll(bool silent) {
  autoScrollTimer_.stop();
  if (position_->mode() != ReadingMode::AutoScroll)
    return;
  position_->setMode(ReadingMode::Manual);
  if (!silent)
    refreshChrome();
}

void ReaderView::autoScrollTick() {
  if (disposed_)
    return;
  const double s =
      autoScrollPixelsPerSecond(windowHeight(), position_->charsPerPage(), settings_.autoScrollCpm);
  // At 100 pixels per second one tick moves the text by 3.2 pixels.
  moveBy(s * 0.032, hooks_.timings.autoScrollTickMs);
}

// ---- the next unit at the end ----

void ReaderView::onAtBottomChanged(bool atBottom) {
  if (disposed_)
    return;
  if (atBottom) {
    // The countdown starts only for a reader who has moved, so a short unit that opens at its end
    // does not skip on by itself. Speech must be stopped, and a countdown the reader cancelled
    // does not return.
    if (!autoNextTimer_.isActive() && !autoNextCancelled_ && neighbors_.next && position_->userMoved() &&
        tts_->state().status == TtsStatus::stopped && settings_.autoNextEpisode) {
      autoNextSec_ = 3;
      autoNextTimer_.start();
    }
  } else if (autoNextTimer_.isActive()) {
    // Scrolling away from the end drops the countdown but allows a new one on return.
    // cancelAutoNext already refreshes the chrome, hence the early return.
    cancelAutoNext(true);
    return;
  }
  refreshChrome();
}

// Counts 3, 2, 1 and opens the next unit on the third tick, when the count reaches 0.
void ReaderView::autoNextTick() {
  if (disposed_)
    return;
  --autoNextSec_;
  if (autoNextSec_ > 0) {
    refreshChrome();
    return;
  }
  autoNextTimer_.stop();
  refreshChrome();
  // The end is checked once more, since the place may have changed since the countdown began.
  if (neighbors_.next && position_->atBottom() && popRoute)
    popRoute(neighbors_.next);
}

// With rearm, reaching the end again can start a new countdown; without it, autoNextCancelled_
// blocks further ones.
void ReaderView::cancelAutoNext(bool rearm) {
  autoNextTimer_.stop();
  if (!rearm)
    autoNextCancelled_ = true;
  refreshChrome();
}

} // namespace parvel
