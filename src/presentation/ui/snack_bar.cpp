/*
 * Shows queued messages one after another at the bottom of a window. showMessage starts the chain
 * when nothing is showing; from then on the single-shot timer drives it, each timeout calling next
 * until the queue is empty and the host hides. place works out text and geometry afresh, and runs
 * again when the window is resized or the inset is set during a message.
 */
#include "presentation/ui/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace parvel {

namespace {
constexpr int kMargin = 12;
constexpr int kMaxWidth = 600;
} // namespace

SnackBarHost *SnackBarHost::of(QWidget *anywhere) {
  QWidget *window = anywhere->window();
  // The constructor makes the host a direct child of the window, so a search one level deep finds
  // it again.
  if (auto *host = window->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly))
    return host;
  return new SnackBarHost(window);
}

SnackBarHost::SnackBarHost(QWidget *window) : QWidget(window), window_(window), label_(new QLabel(this)) {
  setObjectName(QStringLiteral("snackBar"));
  setAttribute(Qt::WA_StyledBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  label_->setTextFormat(Qt::PlainText);
  layout->addWidget(label_);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    showing_ = false;
    next();
  });
  window->installEventFilter(this);
  hide();
}

void SnackBarHost::showMessage(const QString &text, std::chrono::milliseconds duration) {
  // One line: a message's own line breaks become blanks.
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  queue_.enqueue({line, duration});
  if (!showing_)
    next();
}

void SnackBarHost::removeAll() {
  queue_.clear();
  // A timer left running would cut short the next message shown after the removal.
  timer_.stop();
  showing_ = false;
  current_.clear();
  label_->clear();
  hide();
}

void SnackBarHost::setBottomInset(QWidget *owner, int px) {
  if (insetOwner_ != owner && px == 0)
    return; // another owner's bar is not this one's to clear
  insetOwner_ = owner;
  inset_ = std::max(0, px);
  if (showing_)
    place();
}

int SnackBarHost::bottomInset() const {
  // A destroyed owner leaves the pointer null and a hidden one counts as no bar, so the next
  // placement uses 0 without being told.
  return insetOwner_ && insetOwner_->isVisible() ? inset_ : 0;
}

QString SnackBarHost::currentText() const {
  return current_;
}

void SnackBarHost::next() {
  if (queue_.isEmpty()) {
    current_.clear();
    label_->clear();
    hide();
    return;
  }
  const Line line = queue_.dequeue();
  showing_ = true;
  current_ = line.text;
  label_->setText(line.text);
  // place sets a tool tip only for a shortened line, so the previous message's must go first.
  label_->setToolTip(QString());
  place();
  QWidget::show();
  raise();
  timer_.start(line.duration);
}

void SnackBarHost::place() {
  if (!window_)
    return;
  const QRect area = window_->rect();
  // A window 800 px wide gives a 600 px bar at x = 100; one 400 px wide gives 376 px at x = 12.
  const int width = qMin(area.width() - 2 * kMargin, kMaxWidth);
  // 32 is the layout's left and right margin of 16 each.
  label_->setMaximumWidth(width - 32);
  // Too long for one line: shortened, the whole text stays in the tool tip.
  const QString full = current_;
  label_->setText(full);
  const QString shown = label_->fontMetrics().elidedText(full, Qt::ElideRight, width - 32);
  if (shown != full) {
    label_->setToolTip(full);
    label_->setText(shown);
  }
  const int height = sizeHint().height();
  // Measured up from the bottom: window height 500, inset 50 and bar height 40 put the top at 398.
  setGeometry((area.width() - width) / 2, area.height() - bottomInset() - height - kMargin, width, height);
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event) {
  if (watched == window_ && event->type() == QEvent::Resize && showing_) {
    place();
    raise();
  }
  return QWidget::eventFilter(watched, event);
}

void showSnackBar(QWidget *anywhere, const QString &text, std::chrono::milliseconds duration) {
  SnackBarHost::of(anywhere)->showMessage(text, duration);
}

} // namespace parvel
