#include "presentation/reader/reader_view.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/settings/key_bindings_notifier.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/speech/speech_controller.h"
#include "core/i18n/tr.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/store/local_store.h"
#include "data/platform/gamepad_input.h"
#include "data/sync/sync_service.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/reader/speech_failure_notice.h"
#include "presentation/ui/cjk_fonts.h"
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
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

constexpr int kKeyTickMs = 32;
constexpr double kKeySpeedUnit = 150.0; // pixels per second per speed step
constexpr int kPageStepMs = 160;
constexpr int kWheelMs = 80;
constexpr int kFollowMs = 250;

// The view that owns the process-wide game-pad callbacks now.
QPointer<ReaderView> gamepadOwner;

// Game-controller buttons as the toolkit reports them as keys.
constexpr qint64 kGameButtonA = 0x200000311;
constexpr qint64 kGameButtonB = 0x200000312;
constexpr qint64 kGameButtonX = 0x20000031D;
constexpr qint64 kGameButtonY = 0x20000031E;
constexpr qint64 kGameButtonL1 = 0x200000314;
constexpr qint64 kGameButtonR1 = 0x200000317;

QString argbCss(quint32 argb, double alpha = -1) {
  const QColor c = QColor::fromRgba(argb);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(alpha >= 0 ? alpha : c.alphaF());
}

bool changesTextLayout(const ReaderSettings &a, const ReaderSettings &b) {
  return a.fontSize != b.fontSize || a.fontWeight() != b.fontWeight() || a.lineHeight != b.lineHeight ||
         a.paragraphSpacing != b.paragraphSpacing || a.horizontalMargin != b.horizontalMargin ||
         a.justify != b.justify;
}

QImage decodeImage(const QByteArray &bytes) {
  return QImage::fromData(bytes);
}

} // namespace

ReaderView::ReaderView(ProviderContainer &providers, ReaderLoadResult loaded,
                       std::optional<qint64> initialOffset, bool showChrome, ReaderHooks hooks, Page *page)
    : QWidget(page), providers_(providers), hooks_(std::move(hooks)), opened_(loaded.text),
      book_(loaded.book), page_(page) {
  store_ = providers_.read(localStoreProvider);
  sync_ = providers_.read(syncServiceProvider);
  tts_ = &providers_.read(ttsControllerProvider);
  settings_ = providers_.read(readerSettingsProvider).state();

  model_ = std::make_unique<ReaderLineModel>(loaded.text.text, loaded.text.index);
  // One font for the book's script; a text without CJK takes the UI language's.
  const CjkScript script = dominantCjkScriptOfBook(loaded.text.text);
  textFamily_ = cjkFamily(script == CjkScript::none ? uiScript(appLang()) : script);
  model_->setStyleRuns(loaded.styles);
  model_->setHighlights(store_->highlights(book_.hash));
  prepareImages(loaded.images);

  ReaderPosition::Hooks positionHooks;
  positionHooks.jumpList = [this](qint64 line, double alignment) { list_->jumpTo(line, alignment); };
  positionHooks.schedulePush = [this] {
    if (sync_)
      sync_->schedulePush();
  };
  positionHooks.jumped = [this](qint64 offset) {
    if (tts_->state().status != TtsStatus::stopped) {
      spawn(tts_->moveToOffset(offset));
      ttsFollowing_ = true;
    }
  };
  position_ =
      std::make_unique<ReaderPosition>(*store_, book_.hash, loaded.text.index, positionHooks, hooks_.clock);
  const qint64 start = position_->begin(initialOffset);

  readSpeed_ = store_->recentReadSpeed();
  if (!book_.localPath.isEmpty()) {
    units_ = store_->folderUnits(book_.localPath);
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
  buildChrome();
  applySettings(settings_);
  const qint64 initialLine = loaded.text.index.lineForOffset(start);
  list_->setModel(model_.get(), std::min(initialLine, model_->rowCount() - 1));

  connect(list_, &ReaderLineList::positionsChanged, this, &ReaderView::positionsChanged);
  connect(list_, &ReaderLineList::wheelTurned, this, &ReaderView::handleWheel);
  connect(list_, &ReaderLineList::trackpadPanned, this, &ReaderView::handleTrackpadPan);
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
  connect(position_.get(), &ReaderPosition::returnAnchorChanged, this, &ReaderView::updateReturnChip);
  showSpeechEngineFailures(*tts_, this);

  settingsSub_ = providers_.listen(readerSettingsProvider, [this](ReaderSettingsNotifier &n) {
    const bool relayout = changesTextLayout(settings_, n.state());
    applySettings(n.state());
    // Colours and input settings leave the pages where they are; only a new
    // layout of the text calibrates them again.
    if (relayout)
      position_->resetPageCalibration();
    if (gamepadOwner == this)
      GamepadInput::setActive(settings_.gamepadInput);
  });
  speechSub_ = providers_.listen(ttsControllerProvider, [this](TtsController &c) { onSpeech(c.state()); });
  onSpeech(tts_->state());

  chromeTimer_.setSingleShot(true);
  connect(&chromeTimer_, &QTimer::timeout, this, [this] { setChromeVisible(false); });
  if (showChrome) {
    chromeVisible_ = true;
    chromeTimer_.start(hooks_.timings.chromeMs);
  }
  hintTimer_.setSingleShot(true);
  connect(&hintTimer_, &QTimer::timeout, this, [this] {
    hintVisible_ = false;
    refreshChrome();
  });
  if (bookFormat(book_.type).original != BookOriginal::none) {
    chromeVisible_ = true;
    hintVisible_ = true;
    chromeTimer_.start(hooks_.timings.documentChromeMs);
    hintTimer_.start(hooks_.timings.hintMs);
  }
  autoScrollTimer_.setInterval(hooks_.timings.autoScrollTickMs);
  connect(&autoScrollTimer_, &QTimer::timeout, this, [this] { guarded([this] { autoScrollTick(); }); });
  autoNextTimer_.setInterval(hooks_.timings.autoNextTickMs);
  connect(&autoNextTimer_, &QTimer::timeout, this, [this] { guarded([this] { autoNextTick(); }); });
  longPressTimer_.setSingleShot(true);
  longPressTimer_.setInterval(hooks_.timings.longPressMs);
  connect(&longPressTimer_, &QTimer::timeout, this,
          [this] { guarded([this] { beginSelection(pressPos_); }); });

  keyScrollTimer_.setInterval(kKeyTickMs);
  connect(&keyScrollTimer_, &QTimer::timeout, this, [this] {
    moveBy(keyScrollDir_ * double(settings_.keyScrollSpeed) * kKeySpeedUnit * 0.032, kKeyTickMs);
  });
  stickTimer_.setInterval(kKeyTickMs);
  connect(&stickTimer_, &QTimer::timeout, this, [this] {
    const double v = stickValue_;
    if (v != 0.0)
      moveBy(-v * std::abs(v) * double(settings_.keyScrollSpeed) * kKeySpeedUnit * 3 * 0.032, kKeyTickMs);
  });

  if (page_)
    connect(page_, &Page::topChanged, this, [this](bool top) {
      if (top)
        activate();
      else
        deactivate();
    });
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
  if (disposed_)
    return;
  disposed_ = true;
  chromeTimer_.stop();
  hintTimer_.stop();
  keyScrollTimer_.stop();
  stickTimer_.stop();
  autoScrollTimer_.stop();
  autoNextTimer_.stop();
  longPressTimer_.stop();
  list_->stopAnimation();
  if (!continueTtsNext_ && tts_->state().status != TtsStatus::stopped)
    spawn(tts_->stop());
  position_->close();
  keys_.reset();
  settingsSub_.cancel();
  speechSub_.cancel();
  if (gamepadOwner == this)
    GamepadInput::setActive(false);
}

bool ReaderView::active() const {
  return !disposed_ && page_ && page_->isFront();
}

double ReaderView::windowHeight() const {
  return window() ? window()->height() : height();
}

void ReaderView::applySettings(const ReaderSettings &settings) {
  settings_ = settings;
  const ReaderThemeColors colors = settings_.colors();
  LineListStyle s;
  s.fontFamily = textFamily_;
  s.fontSize = settings_.fontSize;
  s.fontWeight = settings_.fontWeight();
  s.lineHeight = settings_.lineHeight;
  s.paragraphSpacing = settings_.paragraphSpacing;
  s.horizontalMargin = settings_.horizontalMargin;
  s.justify = settings_.justify;
  s.foreground = QColor::fromRgba(colors.foreground);
  s.background = QColor::fromRgba(colors.background);
  s.imageMaxHeight = std::max(1.0, 0.55 * windowHeight());
  model_->setColors(decorationColorsFor(settings_.theme, colors.accent));
  list_->setListStyle(s);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, s.background);
  setPalette(pal);
  pageLabel_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(argbCss(colors.faded)));
  returnChip_->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border-radius: 16px;"
                                            " padding: 6px 12px; font-size: 12px; }")
                                 .arg(argbCss(colors.foreground), argbCss(colors.surface, 0.94)));
  returnChip_->setIcon(icon(Icon::undo, QColor::fromRgba(colors.accent)));
  styleChrome();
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
    list_->scrollToRow(model_->index().lineForOffset(playback.sentStart), 0.25, kFollowMs);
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
    // Nothing was heard: the page goes back to where the user started speech.
    list_->stopAnimation();
    position_->jumpToOffset(ttsStart_->first, 0.0, false);
  }
  if (wasRunning && playback.status == TtsStatus::stopped && position_->mode() == ReadingMode::TtsFollow)
    position_->setMode(ReadingMode::Manual);
  refreshChrome();
}

void ReaderView::setChromeVisible(bool visible) {
  chromeVisible_ = visible;
  updatePageLabel();
  refreshChrome();
}

QString ReaderView::pageLabelText() const {
  const std::optional<PageInfo> info = position_->pageInfo();
  if (!info)
    return QString();
  return QStringLiteral("%1 / %2").arg(info->current).arg(info->total);
}

void ReaderView::updatePageLabel() {
  pageLabel_->setText(pageLabelText());
  pageLabel_->setVisible(!chromeVisible_ && position_->pageInfo().has_value());
  layoutOverlays();
}

bool ReaderView::returnChipShown() const {
  return position_->returnAnchor().has_value();
}

void ReaderView::updateReturnChip() {
  returnChip_->setVisible(returnChipShown());
  layoutOverlays();
}

void ReaderView::tapReturnChip() {
  const std::optional<qint64> to = position_->returnAnchor();
  position_->clearReturnAnchor();
  if (to)
    position_->jumpToOffset(*to, 0.0, false);
}

void ReaderView::layoutOverlays() {
  layoutChrome();
  pageLabel_->adjustSize();
  pageLabel_->move(width() - 10 - pageLabel_->width(), height() - 6 - pageLabel_->height());
  pageLabel_->raise();
  returnChip_->adjustSize();
  returnChip_->move(width() - 10 - returnChip_->width(), int(0.7 * windowHeight()));
  returnChip_->raise();
}

void ReaderView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  const QSize windowSize = window() ? window()->size() : size();
  if (lastSize_ != windowSize) {
    lastSize_ = windowSize;
    position_->resetPageCalibration();
    applySettings(settings_); // the image height follows the window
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
      guarded([this] { position_->onPositionsChanged(list_->itemPositions()); });
  });
}

void ReaderView::moveBy(double dy, int durationMs) {
  if (hooks_.moved)
    hooks_.moved(dy, durationMs);
  list_->animateBy(dy, durationMs);
}

void ReaderView::pageScroll(int dir) {
  position_->markUserMoved();
  onUserScrollIntervention();
  moveBy(dir * 0.9 * windowHeight(), kPageStepMs);
}

void ReaderView::startKeyScroll(int dir) {
  if (dir == keyScrollDir_ && keyScrollTimer_.isActive())
    return;
  keyScrollDir_ = dir;
  position_->markUserMoved();
  onUserScrollIntervention();
  keyScrollTimer_.start();
}

void ReaderView::stopKeyScroll() {
  keyScrollTimer_.stop();
  keyScrollDir_ = 0;
}

void ReaderView::handleWheel(double dy) {
  if (dy == 0.0)
    return;
  position_->markUserMoved();
  onUserScrollIntervention();
  moveBy(dy * double(settings_.wheelScrollLines) * settings_.fontSize * settings_.lineHeight / 60.0,
         kWheelMs);
}

void ReaderView::handleTrackpadPan(double dy) {
  if (dy == 0.0)
    return;
  position_->markUserMoved();
  onUserScrollIntervention();
  moveBy(-dy, 1);
}

bool ReaderView::handleKey(const HardwareKeyEvent &event) {
  if (disposed_)
    return false;
  if (!active()) {
    stopKeyScroll();
    return false;
  }
  // Alt+key belongs to the window (Alt+Left goes back), never to a binding.
  if (event.modifiers.testFlag(Qt::AltModifier))
    return false;
  const qint64 id = event.key.id;
  const bool down = event.phase == KeyPhase::down;
  const bool up = event.phase == KeyPhase::up;
  if (down && id == 0x66 && event.modifiers.testFlag(Qt::ControlModifier)) {
    openSearch();
    return true;
  }
  if (id == logical_keys::space) {
    if (up)
      return false;
    pageScroll(event.modifiers.testFlag(Qt::ShiftModifier) ? -1 : +1);
    return true;
  }
  if (!up && settings_.volumeKeyTurn && (id == logical_keys::volumeDown || id == logical_keys::volumeUp)) {
    pageScroll(id == logical_keys::volumeDown ? +1 : -1);
    return true;
  }
  if (down && settings_.gamepadInput) {
    switch (id) {
    case kGameButtonA:
      pageScroll(+1);
      return true;
    case kGameButtonB:
      pageScroll(-1);
      return true;
    case kGameButtonX:
      setChromeVisible(!chromeVisible_);
      return true;
    case kGameButtonY:
      ttsToggle();
      return true;
    case kGameButtonL1:
    case kGameButtonR1: {
      const std::optional<FolderNeighbor> &to = id == kGameButtonL1 ? neighbors_.prev : neighbors_.next;
      if (to && popRoute)
        popRoute(to);
      return true;
    }
    default:
      break;
    }
  }
  const std::optional<KeyAction> action = providers_.read(keyBindingsProvider).state().actionFor(event.key);
  if (!action)
    return false;
  switch (*action) {
  case KeyAction::scrollUp:
  case KeyAction::scrollDown:
    if (down)
      startKeyScroll(*action == KeyAction::scrollUp ? -1 : +1);
    else if (up)
      stopKeyScroll();
    return true;
  case KeyAction::pageUp:
  case KeyAction::pageDown:
    if (!up)
      pageScroll(*action == KeyAction::pageUp ? -1 : +1);
    return true;
  case KeyAction::themeNext:
    if (!down)
      return false;
    providers_.read(readerSettingsProvider).update([](const ReaderSettings &s) {
      ReaderSettingsChange c;
      c.theme = nextReaderTheme(s.theme);
      return s.copyWith(c);
    });
    return true;
  case KeyAction::prevEpisode:
  case KeyAction::nextEpisode: {
    const std::optional<FolderNeighbor> &to =
        *action == KeyAction::prevEpisode ? neighbors_.prev : neighbors_.next;
    if (!down || !to)
      return false;
    if (popRoute)
      popRoute(to);
    return true;
  }
  case KeyAction::ttsToggle:
    if (!down)
      return false;
    ttsToggle();
    return true;
  }
  return false;
}

void ReaderView::activate() {
  if (disposed_)
    return;
  if (!keys_)
    keys_ = HardwareKeyboard::instance().addHandler([this](const HardwareKeyEvent &e) {
      bool handled = false;
      guarded([&] { handled = handleKey(e); });
      return handled;
    });
  attachGamepad();
}

void ReaderView::attachGamepad() {
  if (disposed_)
    return;
  QPointer<ReaderView> self(this);
  GamepadInput::onButton = [self](GamepadButton b, bool pressed) {
    if (self)
      guarded([&] { self->onGamepadButton(b, pressed); });
  };
  GamepadInput::onStick = [self](double v) {
    if (self)
      guarded([&] { self->onGamepadStick(v); });
  };
  gamepadOwner = this;
  GamepadInput::setActive(settings_.gamepadInput);
}

void ReaderView::deactivate() {
  // Covered by another page: moving stops and keys go to the page in front,
  // which takes the pad if it wants it; this one takes both back when it is
  // in front again.
  keys_.reset();
  stopKeyScroll();
  stopStickScroll();
}

void ReaderView::onGamepadButton(GamepadButton button, bool pressed) {
  if (!active())
    return;
  switch (button) {
  case GamepadButton::dpadUp:
  case GamepadButton::dpadDown:
    if (pressed)
      startKeyScroll(button == GamepadButton::dpadUp ? -1 : +1);
    else
      stopKeyScroll();
    break;
  case GamepadButton::a:
  case GamepadButton::b:
    if (pressed)
      pageScroll(button == GamepadButton::a ? +1 : -1);
    break;
  case GamepadButton::x:
    if (pressed)
      setChromeVisible(!chromeVisible_);
    break;
  case GamepadButton::y:
    if (pressed)
      ttsToggle();
    break;
  case GamepadButton::dpadLeft:
  case GamepadButton::lb:
  case GamepadButton::dpadRight:
  case GamepadButton::rb: {
    const bool back = button == GamepadButton::dpadLeft || button == GamepadButton::lb;
    const std::optional<FolderNeighbor> &to = back ? neighbors_.prev : neighbors_.next;
    if (pressed && to && popRoute)
      popRoute(to);
    break;
  }
  default:
    break;
  }
}

void ReaderView::onGamepadStick(double value) {
  if (disposed_)
    return;
  if (!active()) {
    stopStickScroll();
    return;
  }
  stickValue_ = value;
  if (value == 0.0) {
    stopStickScroll();
    return;
  }
  if (stickTimer_.isActive())
    return;
  position_->markUserMoved();
  onUserScrollIntervention();
  stickTimer_.start();
}

void ReaderView::stopStickScroll() {
  stickValue_ = 0.0;
  stickTimer_.stop();
}

void ReaderView::prepareImages(const QList<EpubImageAnchor> &images) {
  if (images.isEmpty())
    return;
  imageCache_ = std::make_unique<EpubImageCache>(book_.localPath);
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
      // Every awaited task is named: a temporary in a co_await is not safe with this compiler.
      QCoro::Task<QByteArray> reading = imageCache_->bytes(entry);
      const QByteArray bytes = co_await std::move(reading);
      if (!self)
        co_return;
      QFuture<QImage> decoding = QtConcurrent::run(&decodeImage, bytes);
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
