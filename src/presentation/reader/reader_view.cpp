#include "presentation/reader/reader_view.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/reader/book_annotations.h"
#include "application/reader/reader_file.h"
#include "application/reader/reader_library.h"
#include "application/settings/key_bindings_notifier.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/speech/speech_controller.h"
#include "core/i18n/tr.h"
#include "presentation/reader/book_image.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/line_list/row_layout.h"
#include "presentation/reader/reader_bars.h"
#include "presentation/reader/reader_chrome.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/reader/speech_failure_notice.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/cjk_fonts.h"
#include "presentation/ui/first_paint_trace.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"

#include <QApplication>
#include <QCoroFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

constexpr int kFollowMs = 250;
// Where the followed sentence's line is brought, as a fraction of the page.
constexpr double kFollowAlignment = 0.25;
// The corner page number stands this far above the bottom edge.
constexpr int kPageLabelBottom = 6;

QString argbCss(quint32 argb, double alpha = -1) {
  const QColor c = QColor::fromRgba(argb);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(alpha >= 0 ? alpha : c.alphaF());
}

// How the settings lay the text out and colour it, in the given family.
LineListStyle listStyleFor(const ReaderSettings &settings, const QString &family) {
  const ReaderThemeColors colors = settings.colors();
  LineListStyle s;
  s.fontFamily = family;
  s.fontSize = settings.fontSize;
  s.fontWeight = settings.fontWeight();
  s.lineHeight = settings.lineHeight;
  s.paragraphSpacing = settings.paragraphSpacing;
  s.horizontalMargin = settings.horizontalMargin;
  s.justify = settings.justify;
  s.foreground = QColor::fromRgba(colors.foreground);
  s.background = QColor::fromRgba(colors.background);
  return s;
}

// What prepareFonts() opened, held until a reader is built. Never destroyed:
// a font must not outlive the application.
QList<QFont> &preparedFonts() {
  static auto *fonts = new QList<QFont>;
  return *fonts;
}

bool changesTextLayout(const ReaderSettings &a, const ReaderSettings &b) {
  return a.fontSize != b.fontSize || a.fontWeight() != b.fontWeight() || a.lineHeight != b.lineHeight ||
         a.paragraphSpacing != b.paragraphSpacing || a.horizontalMargin != b.horizontalMargin ||
         a.justify != b.justify;
}

} // namespace

ReaderView::ReaderView(ProviderContainer &providers, ReaderLoadResult loaded,
                       std::optional<qint64> initialOffset, bool showChrome, ReaderHooks hooks, Page *page)
    : QWidget(page), providers_(providers), hooks_(std::move(hooks)), opened_(loaded.text),
      documentStarts_(std::move(loaded.documentStarts)), book_(loaded.book), page_(page) {
  annotations_ = std::make_unique<BookAnnotations>(providers_, book_.hash);
  library_ = std::make_unique<ReaderLibrary>(providers_);
  tts_ = &providers_.read(ttsControllerProvider);
  settings_ = providers_.read(readerSettingsProvider).state();

  model_ = std::make_unique<ReaderLineModel>(loaded.text.text, loaded.text.index);
  // One font for the book's script; a text without CJK takes the UI language's.
  const CjkScript script = dominantCjkScriptOfBook(loaded.text.text);
  textFamily_ = cjkFamily(script == CjkScript::none ? uiScript(appLang()) : script);
  model_->setStyleRuns(loaded.styles);
  model_->setHighlights(annotations_->highlights());
  prepareImages(loaded.images);

  ReaderPosition::Hooks positionHooks;
  positionHooks.jumpList = [this](qint64 line, double alignment) { list_->jumpTo(line, alignment); };
  positionHooks.jumped = [this](qint64 offset) {
    if (tts_->state().status != TtsStatus::stopped) {
      spawn(tts_->moveToOffset(offset));
      ttsFollowing_ = true;
    }
  };
  position_ = std::make_unique<ReaderPosition>(placeServices(providers_), book_.hash, loaded.text.index,
                                               positionHooks, hooks_.clock);
  const qint64 start = position_->begin(initialOffset);

  readSpeed_ = library_->recentReadSpeed();
  if (!book_.localPath.isEmpty()) {
    units_ = library_->folderUnits(book_.localPath);
    if (units_.index >= 0) {
      if (units_.index + 1 < units_.units.size())
        neighbors_.next = units_.units[units_.index + 1];
      if (units_.index > 0)
        neighbors_.prev = units_.units[units_.index - 1];
    }
  }

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new ReaderLineList(this);
  layout->addWidget(list_);
  pageLabel_ = new QLabel(this);
  pageLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  returnChip_ = new QToolButton(this);
  returnChip_->setText(parvel::tr(QStringLiteral("이전 위치로")));
  returnChip_->setIconSize(QSize(16, 16));
  returnChip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  returnChip_->hide();
  connect(returnChip_, &QToolButton::clicked, this, &ReaderView::tapReturnChip);
  chrome_ = new ViewerChromeState(this);
  bars_ = new ReaderChrome(this, book_, false, settings_.colors());
  input_ = new ViewerInput(providers_, *this, this);
  wireChrome();
  applySettings(settings_);
  // The place opens at its own text line: of a paragraph longer than the
  // screen, the line it was read at, not the paragraph's start.
  const qint64 initialLine = std::min(loaded.text.index.lineForOffset(start), model_->rowCount() - 1);
  list_->setModel(model_.get(), initialLine, start - model_->rowOffset(initialLine));
  traceFirstPaint(list_->viewport(), "reader page painted");
  preparedFonts().clear(); // the list's own fonts hold what was prepared

  connect(list_, &ReaderLineList::positionsChanged, this, &ReaderView::positionsChanged);
  connect(list_, &ReaderLineList::wheelTurned, input_, &ViewerInput::handleWheelEvent);
  connect(position_.get(), &ReaderPosition::pageInfoChanged, this, [this] {
    updatePageLabel();
    refreshProgress();
    emit pageInfoChanged();
  });
  connect(position_.get(), &ReaderPosition::offsetChanged, this, [this] { refreshProgress(); });
  connect(position_.get(), &ReaderPosition::atBottomChanged, this, [this](bool atBottom) {
    refreshProgress();
    guarded([&] { onAtBottomChanged(atBottom); });
  });
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  connect(position_.get(), &ReaderPosition::returnAnchorChanged, this, &ReaderView::updateReturnChip);
  showSpeechEngineFailures(*tts_, this);
  // A start the engine refused leaves speech stopped without a change of
  // state: the reader is no longer following speech.
  connect(tts_, &TtsController::engineFailed, this, [this] {
    if (!disposed_ && tts_->state().status == TtsStatus::stopped &&
        position_->mode() == ReadingMode::TtsFollow) {
      position_->setMode(ReadingMode::Manual);
      refreshChrome();
    }
  });

  settingsSub_ = providers_.listen(readerSettingsProvider, [this](ReaderSettingsNotifier &n) {
    const bool relayout = changesTextLayout(settings_, n.state());
    applySettings(n.state());
    // Colours and input settings leave the pages where they are; only a new
    // layout of the text calibrates them again.
    if (relayout)
      recalibratePages();
    input_->settingsChanged();
  });
  speechSub_ = providers_.listen(ttsControllerProvider, [this](TtsController &c) { onSpeech(c.state()); });
  onSpeech(tts_->state());
  // The desktop's play while speech is stopped starts it here, as the reader's own play does.
  // A seek from the desktop while speech is stopped moves the place, where play then starts.
  ttsStarterKey_ = tts_->setStarter(
      [self = QPointer<ReaderView>(this)] {
        if (self)
          self->startTts();
      },
      book_.hash,
      [self = QPointer<ReaderView>(this)](qint64 offset) {
        if (self && !self->disposed_)
          guarded([&] { self->position_->jumpToOffset(offset); });
      });

  if (showChrome)
    chrome_->showFor(hooks_.timings.chromeMs);
  if (bookFormat(book_.type).original != BookOriginal::none) {
    chrome_->showFor(hooks_.timings.documentChromeMs);
    chrome_->showHintFor(hooks_.timings.hintMs);
  }
  connect(chrome_, &ViewerChromeState::changed, this, [this] {
    updatePageLabel();
    refreshChrome();
  });
  autoScrollTimer_.setInterval(hooks_.timings.autoScrollTickMs);
  connect(&autoScrollTimer_, &QTimer::timeout, this, [this] { guarded([this] { autoScrollTick(); }); });
  autoNextTimer_.setInterval(hooks_.timings.autoNextTickMs);
  connect(&autoNextTimer_, &QTimer::timeout, this, [this] { guarded([this] { autoNextTick(); }); });
  longPressTimer_.setSingleShot(true);
  longPressTimer_.setInterval(hooks_.timings.longPressMs);
  connect(&longPressTimer_, &QTimer::timeout, this, [this] {
    guarded([this] {
      if (const std::optional<QPointF> at = press_.longPressElapsed())
        beginSelection(*at);
    });
  });

  if (page_)
    connect(page_, &Page::topChanged, this, [this](bool top) {
      if (top)
        activate();
      else
        deactivate();
    });
  addCloseSteps();
  activate();

  // Speech carried over from the previous unit goes on here.
  if (tts_->consumeContinueOnNextOpen())
    QTimer::singleShot(0, this, [this] { guarded([this] { startTts(); }); });

  if (loaded.changed) {
    const QString message =
        loaded.message.value_or(parvel::tr(QStringLiteral("파일 내용이 바뀌어 위치를 비율로 복원했습니다")));
    QTimer::singleShot(0, this, [this, message] { showSnackBar(this, message); });
  }
  updatePageLabel();
  refreshChrome();
  refreshProgress();
}

ReaderView::~ReaderView() {
  dispose();
}

void ReaderView::dispose() {
  disposed_ = true;
  position_->close();
}

void ReaderView::addCloseSteps() {
  // What moves or speaks stops before the place is saved; the subscriptions
  // go after it.
  ReadingPlace &place = position_->place();
  place.onClose([this] { chrome_->stop(); });
  place.onClose([this] { input_->dispose(); });
  place.onClose([this] {
    autoScrollTimer_.stop();
    autoNextTimer_.stop();
    longPressTimer_.stop();
  });
  place.onClose([this] { list_->stopAnimation(); });
  place.onClose([this] {
    tts_->clearStarter(ttsStarterKey_);
    if (!continueTtsNext_ && tts_->state().status != TtsStatus::stopped)
      spawn(tts_->stop());
  });
  place.onClose(
      [this] {
        settingsSub_.cancel();
        speechSub_.cancel();
      },
      ReadingPlace::CloseStep::afterSave);
}

bool ReaderView::inputInFront() const {
  return !disposed_ && page_ && page_->isFront();
}

void ReaderView::prepareFonts(const ReaderSettings &settings, const QPaintDevice *device) {
  const PieceFonts fonts = makePieceFonts(listStyleFor(settings, cjkFamily(uiScript(appLang()))), device);
  // A heading and a line as a book begins: laying them out opens the font
  // files (a CJK face takes milliseconds to open) and their engines.
  for (const QFont &font : {fonts.heading, fonts.body}) {
    QTextLayout layout(QStringLiteral("제1화 가나다 abc 123"), font, const_cast<QPaintDevice *>(device));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    preparedFonts().append(font);
  }
}

double ReaderView::windowHeight() const {
  return window() ? window()->height() : height();
}

double ReaderView::imageMaxHeight() const {
  return std::max(1.0, 0.55 * windowHeight());
}

void ReaderView::applySettings(const ReaderSettings &settings) {
  settings_ = settings;
  const ReaderThemeColors colors = settings_.colors();
  LineListStyle s = listStyleFor(settings_, textFamily_);
  s.imageMaxHeight = imageMaxHeight();
  model_->setColors(decorationColorsFor(settings_.theme, colors.accent));
  list_->setListStyle(s);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, s.background);
  setPalette(pal);
  setStyleSheetIfChanged(
      pageLabel_,
      QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(argbCss(colors.faded)));
  // The corner page number has its own strip below the text, so the last
  // line is never drawn under it. The strip stays while the bars show: the
  // text keeps its place and its pages when they come and go.
  QFont labelFont = pageLabel_->font();
  labelFont.setPixelSize(11);
  list_->setBottomRoom(kPageLabelBottom + QFontMetrics(labelFont).height() + 2);
  setStyleSheetIfChanged(returnChip_,
                         QStringLiteral("QToolButton { color: %1; background: %2; border-radius: 16px;"
                                        " padding: 6px 12px; font-size: 12px; }")
                             .arg(argbCss(colors.foreground), argbCss(colors.surface, 0.94)));
  returnChip_->setIcon(icon(Icon::undo, QColor::fromRgba(colors.accent)));
  bars_->setColors(colors);
  refreshChrome();
}

void ReaderView::onSpeech(const TtsPlayback &playback) {
  if (disposed_)
    return;
  std::optional<TextRange> sentence;
  if (playback.status != TtsStatus::stopped && playback.sentStart >= 0)
    sentence = TextRange{playback.sentStart, playback.sentEnd};
  model_->setSentence(sentence);
  list_->decorationsChanged();

  const std::optional<TtsPlayback> before = std::exchange(lastPlayback_, playback);
  const qint64 previousStart = before ? before->sentStart : -2;
  const bool playing = playback.status == TtsStatus::playing;
  if (playing && playback.sentStart >= 0 && playback.sentStart != previousStart && ttsFollowing_)
    followSentence(playback.sentStart);
  if (playing && playback.sentStart != previousStart)
    position_->touchActivity();
  const bool wasRunning = before && before->status != TtsStatus::stopped;
  if (before && before->status == TtsStatus::playing && playback.status == TtsStatus::stopped &&
      playback.completed && neighbors_.next) {
    continueTtsNext_ = true;
    tts_->requestContinueOnNextOpen();
    if (popRoute)
      popRoute(neighbors_.next);
    return;
  }
  if (playing && ttsStart_ && ttsStart_->second < 0)
    ttsStart_->second = playback.index;
  if (wasRunning && playback.status == TtsStatus::stopped && tts_->lastRunFailed() && ttsStart_ &&
      ttsStart_->second == playback.index) {
    // Nothing was heard: the place goes back to where the user started
    // speech, and the page too when it had moved away from it.
    const qint64 line = model_->index().lineForOffset(ttsStart_->first);
    const bool shown = std::any_of(
        list_->itemPositions().cbegin(), list_->itemPositions().cend(),
        [&](const ItemPosition &p) { return p.index == line && p.trailing > 0.0 && p.leading < 1.0; });
    if (shown && !list_->isAnimating()) {
      position_->followSpeech(ttsStart_->first);
      position_->persistProgress(position_->offset(), position_->atBottom()); // as the jump would
    } else {
      list_->stopAnimation();
      position_->jumpToOffset(ttsStart_->first, 0.0, false);
    }
  }
  if (wasRunning && playback.status == TtsStatus::stopped && position_->mode() == ReadingMode::TtsFollow)
    position_->setMode(ReadingMode::Manual);
  refreshChrome();
}

void ReaderView::followSentence(qint64 sentStart) {
  position_->followSpeech(sentStart);
  // The list moves only forward to follow: a sentence whose line is shown at
  // or above a quarter of the page is read where it is, so starting speech
  // (and stopping before anything was read) leaves the page as it was.
  const qint64 line = model_->index().lineForOffset(sentStart);
  if (!list_->isAnimating())
    for (const ItemPosition &p : list_->itemPositions())
      if (p.index == line && p.trailing > 0.0 && p.leading < 1.0 && p.leading <= kFollowAlignment + 0.01)
        return;
  list_->scrollToRow(line, kFollowAlignment, kFollowMs);
}

QString ReaderView::pageLabelText() const {
  const std::optional<PageInfo> info = position_->pageInfo();
  if (!info)
    return QString();
  return QStringLiteral("%1 / %2").arg(info->current).arg(info->total);
}

void ReaderView::updatePageLabel() {
  pageLabel_->setText(pageLabelText());
  const bool shown = !chrome_->visible() && position_->pageInfo().has_value();
  if (shown)
    placePageLabel(); // before it shows
  pageLabel_->setVisible(shown);
  layoutOverlays();
}

bool ReaderView::returnChipShown() const {
  return position_->returnAnchor().has_value();
}

void ReaderView::updateReturnChip() {
  const bool shown = returnChipShown();
  if (shown)
    placeReturnChip(); // before it shows: at an old place it would take the pointer's hover there
  returnChip_->setVisible(shown);
  layoutOverlays();
}

void ReaderView::tapReturnChip() {
  const std::optional<qint64> to = position_->returnAnchor();
  position_->clearReturnAnchor();
  if (to)
    position_->jumpToOffset(*to, 0.0, false);
}

void ReaderView::layoutOverlays() {
  if (bars_)
    bars_->layout();
  applyChromeInsets();
  // A hidden one is measured as it is shown.
  if (!pageLabel_->isHidden())
    placePageLabel();
  pageLabel_->raise();
  if (!returnChip_->isHidden())
    placeReturnChip();
  returnChip_->raise();
}

void ReaderView::placePageLabel() {
  pageLabel_->adjustSize();
  pageLabel_->move(width() - 10 - pageLabel_->width(), height() - kPageLabelBottom - pageLabel_->height());
}

void ReaderView::placeReturnChip() {
  returnChip_->adjustSize();
  returnChip_->move(width() - 10 - returnChip_->width(), int(0.7 * windowHeight()));
}

void ReaderView::applyChromeInsets() {
  if (!bars_ || disposed_)
    return;
  const bool shown = chrome_->visible();
  // What lies under the shown top bar is not shown: jumps land below it.
  list_->setTopInset(shown ? bars_->topBar()->height() : 0);
  // Lines in the snack bar stay clear of the bottom bar's buttons.
  if (page_ && page_->navigator())
    SnackBarHost::of(this)->setBottomInset(this, shown ? bars_->bottomBar()->height() : 0);
}

void ReaderView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  const QSize windowSize = window() ? window()->size() : size();
  if (lastSize_ != windowSize) {
    lastSize_ = windowSize;
    recalibratePages();
    // Only the images' height follows the window; colours and sheets stay.
    list_->setImageMaxHeight(imageMaxHeight());
  }
  layoutOverlays();
}

void ReaderView::positionsChanged() {
  // Delivered after the change that caused it has finished, as a frame would.
  if (reportQueued_)
    return;
  reportQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    reportQueued_ = false;
    if (!disposed_)
      guarded([this] {
        calibratePages();
        position_->onPositionsChanged(list_->itemPositions());
      });
  });
}

void ReaderView::recalibratePages() {
  position_->resetPageCalibration();
  calibrationMeasured_ = false;
  positionsChanged();
}

void ReaderView::calibratePages() {
  // Screens sampled where the reader happens to be differ by what they hold
  // (dialogue, long paragraphs, a line cut at the bottom), so the total would
  // change with every sample and every opening. Measured at the same places
  // of the text, the pages depend only on the text, the layout and the size.
  const QSize size = list_->viewport()->size();
  if (calibratedFor_ != size) {
    calibratedFor_ = size;
    position_->resetPageCalibration();
    calibrationMeasured_ = false;
  }
  // Measured once per size and layout; a text too short to fill a screen at
  // those places is left to the samples of what the list shows.
  if (calibrationMeasured_ || position_->pages().locked() || size.height() <= 0 || model_->rowCount() <= 0)
    return;
  calibrationMeasured_ = true;
  constexpr int kPlaces = PageEstimator::kSamples;
  const qint64 length = model_->text().size();
  QList<qint64> samples;
  for (int k = 0; k < kPlaces; ++k) {
    const qint64 at = length * (2 * k + 1) / (2 * kPlaces);
    if (const std::optional<qint64> chars = list_->charsPerScreenFrom(model_->index().lineForOffset(at)))
      samples.append(*chars);
  }
  position_->calibratePages(samples);
}

void ReaderView::moveBy(double dy, int durationMs) {
  if (hooks_.moved)
    hooks_.moved(dy, durationMs);
  list_->animateBy(dy, durationMs);
}

void ReaderView::pageScroll(int dir) {
  inputUserMoved();
  moveBy(viewer_motion::pageStep(dir, windowHeight()), viewer_motion::kPageStepMs);
}

ViewerInputContext ReaderView::inputContext() const {
  ViewerInputContext c;
  c.volumeKeyTurn = settings_.volumeKeyTurn;
  c.gamepadInput = settings_.gamepadInput;
  c.hasPrev = neighbors_.prev.has_value();
  c.hasNext = neighbors_.next.has_value();
  return c;
}

void ReaderView::inputMoveBy(double dy, int durationMs) {
  moveBy(dy, durationMs);
}

void ReaderView::inputUserMoved() {
  position_->markUserMoved();
  onUserScrollIntervention();
}

void ReaderView::openNeighbor(int dir) {
  const std::optional<FolderNeighbor> &to = dir < 0 ? neighbors_.prev : neighbors_.next;
  if (to && popRoute)
    popRoute(to);
}

void ReaderView::inputStep(const ViewerStep &step) {
  switch (step.kind) {
  case ViewerStepKind::pageStep:
    pageScroll(step.dir);
    return;
  case ViewerStepKind::toggleChrome:
    chrome_->setVisible(!chrome_->visible());
    return;
  case ViewerStepKind::ttsToggle:
    ttsToggle();
    return;
  case ViewerStepKind::openSearch:
    openSearch();
    return;
  case ViewerStepKind::themeNext:
    providers_.read(readerSettingsProvider).update([](const ReaderSettings &s) {
      ReaderSettingsChange c;
      c.theme = nextReaderTheme(s.theme);
      return s.copyWith(c);
    });
    return;
  case ViewerStepKind::openNeighbor:
    openNeighbor(step.dir);
    return;
  case ViewerStepKind::none:
  case ViewerStepKind::startKeyScroll:
  case ViewerStepKind::stopKeyScroll:
    return;
  }
}

void ReaderView::activate() {
  if (disposed_)
    return;
  input_->activate();
  position_->resumeSession();
}

void ReaderView::deactivate() {
  // Covered by another page: moving stops, keys go to the page in front and
  // the pad's polling stops unless that page took it; this one takes both
  // back when it is in front again. The session ends at the last reading
  // here: the page in front counts its own time.
  input_->deactivate();
  if (!disposed_)
    guarded([this] { position_->flushSession(); });
}

void ReaderView::prepareImages(const QList<EpubImageAnchor> &images) {
  if (images.isEmpty())
    return;
  imageCache_ = std::make_unique<BookPictures>(book_.localPath);
  QHash<qint64, int> counts;
  for (const EpubImageAnchor &a : images) {
    const qint64 line = model_->index().lineForOffset(a.offset);
    imagesByLine_[line].append(a.entry);
    ++counts[line];
  }
  model_->setImages(counts, [this](qint64 line, int i) -> RowImage {
    const QString entry = imagesByLine_.value(line).value(i);
    if (const auto it = images_.constFind(entry); it != images_.cend())
      return *it;
    images_.insert(entry, RowImage{});
    // Started after the layout that asked, never inside it.
    QTimer::singleShot(0, this, [this, entry] { spawn(loadImage(entry)); });
    return RowImage{};
  });
}

QCoro::Task<> ReaderView::loadImage(QString entry) {
  QPointer<ReaderView> self(this);
  RowImage shown{RowImage::State::Broken, {}};
  try {
    if (imageCache_) {
      const QByteArray bytes = co_await imageCache_->bytes(entry);
      if (!self)
        co_return;
      // Drawn pictures are drawn at the size they are shown at.
      const QSizeF box(std::max(1, list_->viewport()->width()), imageMaxHeight());
      QFuture<QImage> decoding = QtConcurrent::run(&decodeBookImage, bytes, box, devicePixelRatioF());
      const QImage image = co_await decoding;
      if (!self)
        co_return;
      if (!image.isNull())
        shown = RowImage{RowImage::State::Ready, image};
    }
  } catch (...) {
    // An unreadable image shows as broken; the text around it stays.
  }
  if (!self || disposed_)
    co_return;
  images_.insert(entry, shown);
  for (auto it = imagesByLine_.cbegin(); it != imagesByLine_.cend(); ++it)
    if (it.value().contains(entry))
      list_->rowChanged(it.key());
}

} // namespace parvel
