/*
 * Opens a book behind a spinner and then shows either the reading view or a failure page. The
 * constructor starts the load, which ends in one of the two and announces it through stageChanged.
 * The view leaves or swaps itself through the callbacks popRoute and reopen, and both set
 * allowPop_ so that canPop no longer holds the route back. Until a view exists, view_ is null and
 * canPop and closing must allow for that.
 */
#include "presentation/reader/reader_screen.h"

#include "application/async/spawn.h"
#include "application/reader/reader_library.h"
#include "core/i18n/tr.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

ReaderScreen::ReaderScreen(ProviderContainer &providers, Book book, std::optional<ReaderText> preloaded,
                           std::optional<qint64> initialOffset, bool showChrome, ReaderHooks hooks,
                           QWidget *parent)
    : Page(parent), providers_(providers), hooks_(std::move(hooks)), book_(std::move(book)),
      initialOffset_(initialOffset), showChrome_(showChrome) {
  setWindowTitle(book_.title); // the main window shows it
  stack_ = new QStackedLayout(this);
  auto *waiting = new QWidget;
  auto *center = new QVBoxLayout(waiting);
  center->addWidget(new Spinner(waiting), 0, Qt::AlignCenter);
  stack_->addWidget(waiting);
  // Last on purpose: a QCoro task runs at once up to its first suspension, so load may already
  // need stack_ and the spinner page.
  spawn(load(std::move(preloaded)));
}

ReaderScreen::~ReaderScreen() = default;

QCoro::Task<> ReaderScreen::load(std::optional<ReaderText> preloaded) {
  // The screen can be destroyed while the load is suspended, so no member may be touched after the
  // await until this pointer has been checked.
  QPointer<ReaderScreen> self(this);
  std::optional<ReaderLoadResult> result;
  try {
    ReaderLibrary library(providers_);
    QCoro::Task<ReaderLoadResult> loading =
        library.load(book_, std::move(preloaded), hooks_.opener, hooks_.clock);
    // Any exception leaves result empty, which is what leads to the failure page; the reason
    // itself is not kept.
    result = co_await std::move(loading);
  } catch (...) {
  }
  if (!self)
    co_return;
  if (!result) {
    showFailure();
    co_return;
  }
  // Must come before result is moved into the view. The loaded record replaces the one passed in,
  // so a later reopen(text) uses it.
  book_ = result->book;
  view_ = new ReaderView(providers_, std::move(*result), initialOffset_, showChrome_, hooks_, this);
  view_->popRoute = [this](std::optional<FolderNeighbor> next) { popRoute(std::move(next)); };
  view_->reopen = [this](Book book, ReaderText text) { reopen(std::move(book), std::move(text)); };
  stack_->addWidget(view_);
  stack_->setCurrentWidget(view_);
  // Set before the signal, so that a slot calling stage() reads the new value.
  stage_ = Stage::Reading;
  emit stageChanged(stage_);
}

void ReaderScreen::showFailure() {
  auto *failed = new QWidget;
  auto *column = new QVBoxLayout(failed);
  auto *bar = new QHBoxLayout;
  auto *back = new QToolButton(failed);
  back->setIcon(icon(Icon::arrowBack));
  back->setIconSize(QSize(24, 24));
  back->setAutoRaise(true);
  // No view exists on this page, so canPop answers true and the button is not held back.
  connect(back, &QToolButton::clicked, this, [this] {
    if (Navigator *nav = navigator())
      nav->maybePop();
  });
  auto *title = new QLabel(book_.title, failed);
  title->setStyleSheet(QStringLiteral("font-size: 18px;"));
  bar->addWidget(back);
  bar->addWidget(title, 1);
  column->addLayout(bar);
  column->addStretch(1);
  auto *mark = new IconLabel(Icon::error, 48, failed);
  mark->setColor(currentColorScheme().error);
  column->addWidget(mark, 0, Qt::AlignCenter);
  auto *text = new QLabel(
      trf(QStringLiteral("파일을 열 수 없습니다.\n{path}"), {{QStringLiteral("path"), book_.localPath}}),
      failed);
  text->setObjectName(QStringLiteral("readerFailure"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  auto *hint = new QLabel(
      parvel::tr(QStringLiteral("파일이 이동/삭제되었다면 다시 열어 등록해 주세요. (재연결은 추후 지원)")),
      failed);
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("font-size: 12px;"));
  column->addWidget(hint);
  column->addStretch(2);
  stack_->addWidget(failed);
  stack_->setCurrentWidget(failed);
  stage_ = Stage::Failed;
  emit stageChanged(stage_);
}

void ReaderScreen::popRoute(std::optional<FolderNeighbor> next) {
  // Without this, canPop could refuse while the chrome still has something to collapse or hide.
  allowPop_ = true;
  QPointer<ReaderScreen> self(this);
  // The zero timer lets the current event finish first, as the call comes from the view that the
  // pop may take down.
  QTimer::singleShot(0, this, [self, next] {
    if (!self)
      return;
    if (next)
      self->popWith(*next);
    else
      self->pop();
  });
}

void ReaderScreen::reopen(ReaderText text) {
  reopen(book_, std::move(text));
}

void ReaderScreen::reopen(Book book, ReaderText text) {
  // Checked before anything is made, so without a navigator the call changes nothing and allowPop_
  // stays as it was.
  Navigator *nav = navigator();
  if (!nav)
    return;
  // No initial offset is passed and the bars start hidden. The hooks are copied, as this screen
  // still holds its own.
  auto *fresh = new ReaderScreen(providers_, std::move(book), std::move(text), std::nullopt, false, hooks_);
  allowPop_ = true;
  spawn(nav->pushReplacement<FolderNeighbor>(fresh));
}

// Not a pure query: a refusal also changes the chrome, so each call that returns false uses up one
// back step. With the mini controls expanded and the bars shown, the first refusal collapses the
// controls.
bool ReaderScreen::canPop() {
  if (allowPop_ || !view_ || view_->chrome()->allowsPop())
    return true;
  // A refused back collapses the mini controls, else hides the bars.
  view_->chrome()->refusedPop();
  return false;
}

void ReaderScreen::closing() {
  // There is nothing to dispose of while the book is still loading or after it failed.
  if (view_)
    view_->dispose();
}

} // namespace parvel
