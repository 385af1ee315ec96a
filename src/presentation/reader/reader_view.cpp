#include "presentation/reader/reader_view.h"

#include "application/async/spawn.h"
#include "core/i18n/tr.h"
#include "data/local/local_store.h"
#include "data/platform/gamepad_input.h"
#include "data/sync/sync_service.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"

#include <QApplication>
#include <QCoroFuture>
#include <QKeyEvent>
#include <QLabel>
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
constexpr int kChromeMs = 3000;
constexpr int kDocumentChromeMs = 7000;

// The view that owns the process-wide game-pad callbacks now.
QPointer<ReaderView> gamepadOwner;

QString argbCss(quint32 argb, double alpha = -1) {
  const QColor c = QColor::fromRgba(argb);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(alpha >= 0 ? alpha : c.alphaF());
}

} // namespace

ReaderView::ReaderView(ReaderServices services, ReaderLoadResult loaded, std::optional<qint64> initialOffset,
                       bool showChrome, Page *page)
    : QWidget(page), services_(std::move(services)), book_(loaded.book), page_(page) {
  look_ = services_.look ? services_.look() : ReaderLook{};
  model_ = std::make_unique<ReaderLineModel>(loaded.text.text, loaded.text.index);
  model_->setStyleRuns(loaded.styles);
  model_->setHighlights(services_.store->highlights(book_.hash));
  loadImages(loaded.images);

  ReaderPosition::Hooks hooks;
  hooks.jumpList = [this](qint64 line, double alignment) { list_->jumpTo(line, alignment); };
  hooks.schedulePush = [this] {
    if (services_.sync)
      services_.sync->schedulePush();
  };
  position_ = std::make_unique<ReaderPosition>(*services_.store, book_.hash, loaded.text.index, hooks,
                                               services_.clock);
  const qint64 start = position_->begin(initialOffset);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new ReaderLineList(this);
  layout->addWidget(list_);
  applyLook();
  const qint64 initialLine = loaded.text.index.lineForOffset(start);
  list_->setModel(model_.get(), std::min(initialLine, model_->rowCount() - 1));

  pageLabel_ = new QLabel(this);
  pageLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  returnChip_ = new QToolButton(this);
  returnChip_->setText(parvel::tr(QStringLiteral("이전 위치로")));
  returnChip_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  returnChip_->setIconSize(QSize(16, 16));
  returnChip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  returnChip_->hide();
  connect(returnChip_, &QToolButton::clicked, this, &ReaderView::tapReturnChip);

  connect(list_, &ReaderLineList::positionsChanged, this, &ReaderView::positionsChanged);
  connect(list_, &ReaderLineList::wheelTurned, this, &ReaderView::handleWheel);
  connect(list_, &ReaderLineList::trackpadPanned, this, &ReaderView::handleTrackpadPan);
  connect(position_.get(), &ReaderPosition::pageInfoChanged, this, [this] {
    updatePageLabel();
    emit pageInfoChanged();
  });
  connect(position_.get(), &ReaderPosition::returnAnchorChanged, this, &ReaderView::updateReturnChip);

  chromeTimer_.setSingleShot(true);
  connect(&chromeTimer_, &QTimer::timeout, this, [this] { setChromeVisible(false); });
  if (showChrome) {
    chromeVisible_ = true;
    chromeTimer_.start(kChromeMs);
  }
  if (book_.type == u"pdf" || book_.type == u"epub") {
    chromeVisible_ = true;
    chromeTimer_.start(kDocumentChromeMs);
  }

  keyScrollTimer_.setInterval(kKeyTickMs);
  connect(&keyScrollTimer_, &QTimer::timeout, this, [this] {
    list_->animateBy(keyScrollDir_ * look_.keyScrollSpeed * kKeySpeedUnit * 0.032, kKeyTickMs);
  });
  stickTimer_.setInterval(kKeyTickMs);
  connect(&stickTimer_, &QTimer::timeout, this, [this] {
    const double v = stickValue_;
    if (v != 0.0)
      list_->animateBy(-v * std::abs(v) * look_.keyScrollSpeed * kKeySpeedUnit * 3 * 0.032, kKeyTickMs);
  });

  if (page_)
    connect(page_, &Page::topChanged, this, [this](bool top) {
      if (top)
        attachGamepad();
      else
        deactivate();
    });
  attachGamepad();

  if (loaded.changed) {
    const QString message =
        loaded.message.value_or(parvel::tr(QStringLiteral("파일 내용이 바뀌어 위치를 비율로 복원했습니다")));
    QTimer::singleShot(0, this, [this, message] { showSnackBar(this, message); });
  }
  qApp->installEventFilter(this);
  filtering_ = true;
  updatePageLabel();
}

ReaderView::~ReaderView() {
  dispose();
}

void ReaderView::dispose() {
  if (disposed_)
    return;
  disposed_ = true;
  chromeTimer_.stop();
  keyScrollTimer_.stop();
  stickTimer_.stop();
  list_->stopAnimation();
  position_->close();
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  if (gamepadOwner == this)
    GamepadInput::setActive(false);
}

bool ReaderView::active() const {
  return !disposed_ && page_ && page_->isFront();
}

double ReaderView::windowHeight() const {
  return window() ? window()->height() : height();
}

void ReaderView::setLook(const ReaderLook &look) {
  look_ = look;
  applyLook();
  position_->resetPageCalibration();
  if (gamepadOwner == this)
    GamepadInput::setActive(look_.gamepadInput);
}

void ReaderView::applyLook() {
  LineListStyle s;
  s.fontSize = look_.fontSize;
  s.fontWeight = look_.fontWeight;
  s.lineHeight = look_.lineHeight;
  s.paragraphSpacing = look_.paragraphSpacing;
  s.horizontalMargin = look_.horizontalMargin;
  s.justify = look_.justify;
  s.foreground = QColor::fromRgba(look_.foreground);
  s.background = QColor::fromRgba(look_.background);
  s.imageMaxHeight = std::max(1.0, 0.55 * windowHeight());
  model_->setColors(look_.decorationColors());
  list_->setListStyle(s);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, s.background);
  setPalette(pal);
  if (pageLabel_)
    pageLabel_->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(argbCss(look_.faded())));
  if (returnChip_)
    returnChip_->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border-radius: 16px;"
                                              " padding: 6px 12px; font-size: 12px; }")
                                   .arg(argbCss(look_.foreground), argbCss(look_.surface, 0.94)));
}

void ReaderView::setChromeVisible(bool visible) {
  chromeVisible_ = visible;
  updatePageLabel();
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
    applyLook(); // the image height follows the window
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

void ReaderView::pageScroll(int dir) {
  position_->markUserMoved();
  list_->animateBy(dir * 0.9 * windowHeight(), kPageStepMs);
}

void ReaderView::startKeyScroll(int dir) {
  if (dir == keyScrollDir_ && keyScrollTimer_.isActive())
    return;
  keyScrollDir_ = dir;
  position_->markUserMoved();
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
  list_->animateBy(dy * look_.wheelScrollLines * look_.fontSize * look_.lineHeight / 60.0, kWheelMs);
}

void ReaderView::handleTrackpadPan(double dy) {
  if (dy == 0.0)
    return;
  position_->markUserMoved();
  list_->animateBy(-dy, 1);
}

bool ReaderView::handleKey(KeyPhase phase, int key, Qt::KeyboardModifiers modifiers) {
  if (disposed_)
    return false;
  if (!active()) {
    stopKeyScroll();
    return false;
  }
  if (key == Qt::Key_Space) {
    if (phase == KeyPhase::Up)
      return false;
    pageScroll(modifiers.testFlag(Qt::ShiftModifier) ? -1 : +1);
    return true;
  }
  switch (key) {
  case Qt::Key_Up:
  case Qt::Key_Down:
    if (phase == KeyPhase::Down)
      startKeyScroll(key == Qt::Key_Up ? -1 : +1);
    else if (phase == KeyPhase::Up)
      stopKeyScroll();
    return true;
  case Qt::Key_PageUp:
  case Qt::Key_PageDown:
    if (phase != KeyPhase::Up)
      pageScroll(key == Qt::Key_PageUp ? -1 : +1);
    return true;
  default:
    return false;
  }
}

bool ReaderView::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
    return QWidget::eventFilter(watched, event);
  // A key event travels up the parents of its first receiver (the focus
  // widget, else the window); only that first delivery is looked at.
  QWidget *first = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
  const bool isFirst =
      first ? watched == first : watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow();
  if (!isFirst)
    return false;
  auto *key = static_cast<QKeyEvent *>(event);
  if (event->type() == QEvent::KeyRelease && key->isAutoRepeat())
    return false;
  const KeyPhase phase = event->type() == QEvent::KeyRelease ? KeyPhase::Up
                         : key->isAutoRepeat()               ? KeyPhase::Repeat
                                                             : KeyPhase::Down;
  bool handled = false;
  guarded([&] { handled = handleKey(phase, key->key(), key->modifiers()); });
  return handled;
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
  GamepadInput::setActive(look_.gamepadInput);
}

void ReaderView::deactivate() {
  // Covered by another page: moving stops; the page in front takes the pad
  // if it wants it, and this one takes it back when it is in front again.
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
  stickTimer_.start();
}

void ReaderView::stopStickScroll() {
  stickValue_ = 0.0;
  stickTimer_.stop();
}

void ReaderView::loadImages(const QList<ReaderImageAnchor> &images) {
  if (images.isEmpty())
    return;
  QHash<qint64, int> counts;
  for (const ReaderImageAnchor &a : images) {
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
    if (services_.imageBytes) {
      const QByteArray bytes = co_await services_.imageBytes(entry);
      if (!self)
        co_return;
      const QImage image = co_await QtConcurrent::run([bytes] { return QImage::fromData(bytes); });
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
