// The reader's chrome and commands: bars, scrubber, chips, mini controls, the
// panel launchers, speech following and automatic scrolling.

#include "presentation/reader/reader_view.h"

#include "application/async/spawn.h"
#include "application/reader/reader_annotations.h"
#include "application/reader/reader_labels.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/formats/text/file_loader.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"
#include "presentation/reader/edge_scrubber.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_bars.h"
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

QColor withOpacity(QRgb argb, double opacity) {
  QColor c = QColor::fromRgba(argb);
  c.setAlphaF(opacity);
  return c;
}

// Waits for the annotations panel, then re-reads the highlights it may have changed.
QCoro::Task<> thenReloadHighlights(QPointer<ReaderView> view, QCoro::Task<> panel) {
  co_await std::move(panel);
  if (view)
    view->reloadHighlights();
}

QString css(const QColor &c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

} // namespace

Instant ReaderView::now() const {
  return hooks_.clock ? hooks_.clock() : Instant::now();
}

void ReaderView::buildChrome() {
  scrubber_ = new EdgeScrubber(this);
  scrubber_->setObjectName(QStringLiteral("readerScrubber"));
  scrubber_->setTotal(model_->text().size());
  connect(scrubber_, &EdgeScrubber::seek, this, [this](double ratio) {
    guarded([&] { position_->jumpToOffset(std::llround(ratio * double(model_->text().size()))); });
  });

  atEndRow_ = new QWidget(this);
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
  connect(atEndChip_, &QToolButton::clicked, this, [this] {
    autoNextTimer_.stop();
    if (neighbors_.next && popRoute)
      popRoute(neighbors_.next);
  });
  connect(atEndCancel_, &QToolButton::clicked, this, [this] { cancelAutoNext(); });

  followChip_ = new QToolButton(this);
  followChip_->setObjectName(QStringLiteral("readerFollowChip"));
  followChip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  followChip_->setText(parvel::tr(QStringLiteral("현재 문장으로")));
  connect(followChip_, &QToolButton::clicked, this, [this] { guarded([this] { resumeFollow(); }); });

  mini_ = new ReaderMiniControls(this);
  connect(mini_, &ReaderMiniControls::expand, this, [this] {
    miniExpanded_ = true;
    refreshChrome();
  });
  connect(mini_, &ReaderMiniControls::playPause, this, [this] { guarded([this] { ttsToggle(); }); });
  connect(mini_, &ReaderMiniControls::stop, this, [this] {
    miniExpanded_ = false;
    if (position_->mode() == ReadingMode::TtsFollow)
      spawn(tts_->stop());
    else
      stopAutoScroll();
    refreshChrome();
  });
  connect(mini_, &ReaderMiniControls::fullMenu, this, [this] {
    miniExpanded_ = false;
    setChromeVisible(true);
  });
  connect(mini_, &ReaderMiniControls::collapse, this, [this] {
    miniExpanded_ = false;
    refreshChrome();
  });

  topBar_ = new ReaderTopBar(this);
  topBar_->setTitle(book_.title);
  const bool plainText = bookFormat(book_.type).offersEncoding;
  topBar_->setEncoding(plainText ? std::optional<QString>(book_.encoding) : std::nullopt);
  connect(topBar_, &ReaderTopBar::back, this, [this] {
    if (popRoute)
      popRoute(std::nullopt);
  });
  connect(topBar_, &ReaderTopBar::addBookmark, this, [this] { guarded([this] { addBookmark(); }); });
  connect(topBar_, &ReaderTopBar::clearSearch, this, &ReaderView::clearSearch);
  connect(topBar_, &ReaderTopBar::changeEncoding, this, [this] { spawn(openEncoding()); });

  bottomBar_ = new ReaderBottomBar(book_.type, hintVisible_, this);
  bottomBar_->setNeighbors(neighbors_);
  connect(bottomBar_, &ReaderBottomBar::prevUnit, this, [this] {
    if (neighbors_.prev && popRoute)
      popRoute(neighbors_.prev);
  });
  connect(bottomBar_, &ReaderBottomBar::nextUnit, this, [this] {
    if (neighbors_.next && popRoute)
      popRoute(neighbors_.next);
  });
  connect(bottomBar_, &ReaderBottomBar::sliderDragged, this, [this](double v) {
    position_->previewPosition(std::llround(double(model_->text().size()) * v), v >= 0.9995);
  });
  connect(bottomBar_, &ReaderBottomBar::sliderDropped, this, [this](double v) {
    guarded([&] { position_->jumpToOffset(std::llround(v * double(model_->text().size()))); });
  });
  connect(bottomBar_, &ReaderBottomBar::command, this,
          [this](ReaderCommand c) { guarded([&] { runCommand(c); }); });
}

void ReaderView::styleChrome() {
  if (!topBar_)
    return;
  const ReaderThemeColors colors = settings_.colors();
  topBar_->setColors(colors);
  bottomBar_->setColors(colors);
  mini_->setColors(colors);
  scrubber_->setColors(withOpacity(colors.faded, 0.25), withOpacity(colors.faded, 0.7),
                       QColor::fromRgba(0xCCFFB300));
  const QString chip =
      QStringLiteral("QToolButton { color: %1; background: %2; border-radius: 8px;"
                     " padding: 6px 12px; }")
          .arg(css(QColor::fromRgba(colors.foreground)), css(withOpacity(colors.surface, 0.94)));
  followChip_->setStyleSheet(chip);
  followChip_->setIcon(icon(Icon::myLocation, QColor::fromRgba(colors.accent), 18));
  atEndChip_->setStyleSheet(chip);
  atEndChip_->setIcon(icon(Icon::lastPage, QColor::fromRgba(colors.accent), 18));
  atEndCancel_->setIcon(icon(Icon::close, QColor::fromRgba(colors.faded), 18));
  refreshChrome();
}

void ReaderView::refreshChrome() {
  if (!topBar_ || disposed_)
    return;
  const TtsPlayback &speech = tts_->state();
  const bool playing = speech.status == TtsStatus::playing;
  const ReadingMode mode = position_->mode();
  topBar_->setVisible(chromeVisible_);
  bottomBar_->setVisible(chromeVisible_);
  bottomBar_->setHintVisible(hintVisible_);
  topBar_->setSearchCount(search_ ? std::optional<qsizetype>(search_->matches.size()) : std::nullopt);
  scrubber_->setVisible(settings_.showScrubber);
  mini_->setVisible(mode != ReadingMode::Manual && !chromeVisible_);
  mini_->setState(miniExpanded_, mode == ReadingMode::TtsFollow, playing);
  followChip_->setVisible(playing && !ttsFollowing_);
  const bool atEnd = position_->atBottom() && neighbors_.next && !chromeVisible_;
  atEndRow_->setVisible(atEnd);
  if (neighbors_.next) {
    const QString name = neighbors_.next->name;
    atEndChip_->setText(
        autoNextTimer_.isActive()
            ? trf(QStringLiteral("{sec}초 후 — {name}"),
                  {{QStringLiteral("sec"), QString::number(autoNextSec_)}, {QStringLiteral("name"), name}})
            : trf(QStringLiteral("다음 화: {name}"), {{QStringLiteral("name"), name}}));
  }
  atEndCancel_->setVisible(autoNextTimer_.isActive());
  layoutChrome();
}

void ReaderView::refreshProgress() {
  if (!bottomBar_ || disposed_)
    return;
  const qint64 offset = position_->offset();
  const qint64 length = model_->text().size();
  bottomBar_->setProgress(readingFraction(offset, length, position_->atBottom()));
  bottomBar_->setPage(position_->pageInfo());
  bottomBar_->setRemaining(readSpeed_ ? remainingText(offset) : std::nullopt);
  scrubber_->setPosition(offset);
}

void ReaderView::layoutChrome() {
  if (!topBar_)
    return;
  const int w = width();
  const int h = height();
  scrubber_->setGeometry(w - EdgeScrubber::kWidth, 48, EdgeScrubber::kWidth, std::max(0, h - 96));
  atEndRow_->adjustSize();
  atEndRow_->move((w - atEndRow_->width()) / 2, h - 44 - atEndRow_->height());
  followChip_->adjustSize();
  followChip_->move((w - followChip_->width()) / 2, h - 76 - followChip_->height());
  mini_->adjustSize();
  mini_->move(10, h - 18 - mini_->height());
  const int top = topBar_->sizeHint().height();
  topBar_->setGeometry(0, 0, w, top);
  // What lies under the shown top bar is not shown: jumps land below it.
  list_->setTopInset(chromeVisible_ ? top : 0);
  bottomBar_->resize(w, bottomBar_->sizeHint().height());
  const int bottom =
      bottomBar_->heightForWidth(w) > 0 ? bottomBar_->heightForWidth(w) : bottomBar_->sizeHint().height();
  bottomBar_->setGeometry(0, h - bottom, w, bottom);
  // Lines in the snack bar stay clear of the bottom bar's buttons.
  if (page_ && page_->navigator())
    SnackBarHost::of(this)->setBottomInset(this, chromeVisible_ ? bottom : 0);
  for (QWidget *wdg :
       {static_cast<QWidget *>(scrubber_), atEndRow_, static_cast<QWidget *>(followChip_),
        static_cast<QWidget *>(mini_), static_cast<QWidget *>(topBar_), static_cast<QWidget *>(bottomBar_)})
    wdg->raise();
}

void ReaderView::refusedPop() {
  if (miniExpanded_) {
    miniExpanded_ = false;
    refreshChrome();
  } else {
    setChromeVisible(false);
  }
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

void ReaderView::setSearch(std::optional<SearchResult> search) {
  search_ = std::move(search);
  model_->setSearch(search_);
  list_->decorationsChanged();
  QList<double> ticks;
  const qint64 length = model_->text().size();
  if (search_ && length > 0)
    for (const SearchMatch &m : search_->matches)
      ticks.append(double(m.start) / double(length));
  scrubber_->setTicks(std::move(ticks));
  refreshChrome();
}

void ReaderView::clearSearch() {
  setSearch(std::nullopt);
}

void ReaderView::addBookmark() {
  const Bookmark b = bookmarkAt(model_->text(), book_.hash, position_->offset(), now());
  store_->putBookmark(b);
  if (sync_)
    sync_->schedulePush();
  showSnackBar(this, parvel::tr(QStringLiteral("책갈피를 추가했습니다")));
}

void ReaderView::openSearch() {
  QPointer<ReaderView> self(this);
  SearchPanelArgs args;
  args.text = model_->text();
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
      const qint64 to = std::llround(double(page - 1) * self->position_->charsPerPage());
      self->position_->jumpToOffset(std::clamp<qint64>(to, 0, length));
    };
    spawn(hooks_.panels.pageJump(this, providers_, std::move(args)));
    return;
  }
  case ReaderCommand::pdfPages:
  case ReaderCommand::epubWeb:
    setChromeVisible(false);
    showSnackBar(this, trf(QStringLiteral("{name}: 다음 업데이트에서 제공됩니다"),
                           {{QStringLiteral("name"), parvel::tr(QStringLiteral("원본"))}}));
    return;
  case ReaderCommand::tts: {
    TtsPanelArgs args;
    args.onStart = [self] {
      if (self)
        self->startTts();
    };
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

QCoro::Task<> ReaderView::openEncoding() {
  QPointer<ReaderView> self(this);
  QCoro::Task<std::optional<QString>> choosing = hooks_.panels.encoding(this, providers_, book_, opened_);
  const std::optional<QString> chosen = co_await std::move(choosing);
  if (!self || !chosen || *chosen == book_.encoding)
    co_return;
  BusyDialog busy(window(), QString());
  try {
    const qint64 length = model_->text().size();
    const double ratio = length > 0 ? double(position_->offset()) / double(length) : 0.0;
    const Book old = book_;
    FileLoader loader;
    QCoro::Task<OpenResult> opening = loader.open(old.localPath, *chosen);
    const OpenResult opened = co_await std::move(opening);
    if (!self)
      co_return;
    const Instant at = now();
    Book fresh;
    fresh.hash = opened.text.hash;
    fresh.title = old.title;
    fresh.localPath = old.localPath;
    fresh.encoding = *chosen;
    fresh.charCount = opened.text.text.size();
    fresh.updatedAt = at;
    fresh.type = old.type;
    fresh.favorite = false;
    if (fresh.hash != old.hash)
      store_->removeBookLocal(old.hash);
    store_->putBook(fresh);
    const qint64 newLength = opened.text.text.size();
    ReadingProgress p;
    p.bookHash = fresh.hash;
    p.charOffset = std::clamp<qint64>(std::llround(double(newLength) * ratio), 0, newLength);
    p.deviceName = QString::fromLatin1(kDeviceName);
    p.updatedAt = at;
    store_->putProgress(p);
    if (sync_)
      sync_->schedulePush();
    busy.close();
    if (reopen)
      reopen(fresh, ReaderText{opened.text, {}, {}});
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
  stopAutoScroll(true);
  position_->markUserMoved();
  position_->setMode(ReadingMode::TtsFollow);
  ttsFollowing_ = true;
  chromeVisible_ = false;
  miniExpanded_ = false;
  chromeTimer_.stop();
  updatePageLabel();
  refreshChrome();
  tts_->setTitle(book_.title);
  ttsStart_.emplace(position_->offset(), -1);
  spawn(tts_->playFrom(position_->offset(), model_->text(), book_.hash));
}

void ReaderView::resumeFollow() {
  ttsFollowing_ = true;
  refreshChrome();
  const qint64 s = tts_->state().sentStart;
  if (s >= 0)
    list_->scrollToRow(model_->index().lineForOffset(s), 0.25, 250);
}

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
  spawn(tts_->stop());
  position_->markUserMoved();
  position_->setMode(ReadingMode::AutoScroll);
  chromeVisible_ = false;
  miniExpanded_ = false;
  chromeTimer_.stop();
  autoScrollTimer_.start();
  updatePageLabel();
  refreshChrome();
}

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
  moveBy(s * 0.032, hooks_.timings.autoScrollTickMs);
}

// ---- the next unit at the end ----

void ReaderView::onAtBottomChanged(bool atBottom) {
  if (disposed_)
    return;
  if (atBottom) {
    if (!autoNextTimer_.isActive() && !autoNextCancelled_ && neighbors_.next && position_->userMoved() &&
        tts_->state().status == TtsStatus::stopped && settings_.autoNextEpisode) {
      autoNextSec_ = 3;
      autoNextTimer_.start();
    }
  } else if (autoNextTimer_.isActive()) {
    cancelAutoNext(true);
    return;
  }
  refreshChrome();
}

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
  if (neighbors_.next && position_->atBottom() && popRoute)
    popRoute(neighbors_.next);
}

void ReaderView::cancelAutoNext(bool rearm) {
  autoNextTimer_.stop();
  if (!rearm)
    autoNextCancelled_ = true;
  refreshChrome();
}

} // namespace parvel
