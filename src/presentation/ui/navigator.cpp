/*
 * Keeps a window's screens as a stack of entries, each pairing a page with the resolvers that
 * answer the pushes waiting for it. Pages enter through add and leave through detach, which runs
 * their close path. closePage and clear then call the resolvers, while a replacement hands them on
 * to the new page. After add and closePage, showTop compares the new top with the one noted
 * beforehand and signals only a real change.
 */
#include "presentation/ui/navigator.h"

#include "application/async/spawn.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/icons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace parvel {

Page::Page(QWidget *parent) : QWidget(parent) {}

Page::~Page() {
  // Deleted while still on a stack (its window went): the navigator forgets it.
  if (nav_ && !closed_)
    nav_->closePage(this, std::any());
}

bool Page::isFront() const {
  if (!nav_ || nav_->top() != this)
    return false;
  if (hasOpenSheet(window()))
    return false;
  QWidget *modal = QApplication::activeModalWidget();
  // A page whose own window is the active modal one still counts as in front; a modal dialog in
  // another window covers it.
  return !modal || modal == window();
}

void Page::keyPressEvent(QKeyEvent *event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Visibility is judged relative to the page, so a button hidden inside the page is never pressed
  // by the keyboard.
  auto usable = [this](QAbstractButton *b) { return b && b->isEnabled() && b->isVisibleTo(this); };
  // A field that ignored the key has had its own say (returnPressed): only a
  // key that reached the page from a button or from the page itself acts.
  QWidget *from = focusWidget();
  auto *focused = qobject_cast<QAbstractButton *>(from);
  if (from && from != this && !focused) {
    event->ignore();
    return;
  }
  if (usable(focused) && isAncestorOf(focused)) {
    focused->click();
    return;
  }
  for (QPushButton *b : findChildren<QPushButton *>())
    if (b->isDefault() && usable(b)) {
      b->click();
      return;
    }
  event->ignore();
}

void Page::leave(std::any result) {
  if (nav_ && !closed_)
    nav_->closePage(this, std::move(result));
}

Navigator::Navigator(QWidget *parent) : QWidget(parent), layout_(new QStackedLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  // The oldest handler: a page that wants these keys itself sees them first.
  backKeys_ = HardwareKeyboard::instance().addHandler([this](const HardwareKeyEvent &e) {
    bool taken = false;
    guarded([&] { taken = backKey(e); });
    return taken;
  });
}

bool Navigator::backKey(const HardwareKeyEvent &event) {
  if (event.phase != KeyPhase::down)
    return false;
  const Qt::KeyboardModifiers others = Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier;
  // The keypad flag tells where a key sits, not what is held down; left in, it would fail the
  // exact comparison with NoModifier below.
  const Qt::KeyboardModifiers mods = event.modifiers & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
  const bool escape = event.key.id == logical_keys::escape && mods == Qt::NoModifier;
  const bool altLeft =
      event.key.id == logical_keys::arrowLeft && mods.testFlag(Qt::AltModifier) && !(mods & others);
  if (!escape && !altLeft)
    return false;
  Page *page = top();
  if (!page || entries_.size() < 2 || !page->isFront() || QApplication::activePopupWidget())
    return false;
  // Only keys typed into this navigator's window.
  const QWindow *focus = QGuiApplication::focusWindow();
  if (focus && focus != window()->windowHandle())
    return false;
  // The key counts as taken even when canPop refuses, so a refused Escape does not travel on to
  // other handlers.
  maybePop();
  return true;
}

Navigator::~Navigator() {
  // Must happen here, while entries_ and layout_ still exist: detach clears each page's nav_, so a
  // page deleted later does not call back into a navigator that is gone.
  clear();
}

Page *Navigator::top() const {
  return entries_.empty() ? nullptr : entries_.back().page.data();
}

QList<Page *> Navigator::pages() const {
  QList<Page *> out;
  for (const Entry &e : entries_)
    out << e.page.data();
  return out;
}

void Navigator::add(Page *page, Resolver resolver, bool replace) {
  Page *previous = top();
  Entry entry{page, {std::move(resolver)}};
  if (replace && !entries_.empty()) {
    // Detached before the new page is added, so the old page's closing() has run by the time the
    // new one is shown.
    Entry old = detach(qsizetype(entries_.size()) - 1);
    // The replaced page's caller waits for the new page instead.
    for (Resolver &r : old.resolvers)
      entry.resolvers.push_back(std::move(r));
  }
  page->nav_ = this;
  page->closed_ = false;
  layout_->addWidget(page);
  entries_.push_back(std::move(entry));
  showTop(previous);
}

void Navigator::setRoot(Page *page) {
  clear();
  add(
      page, [](const std::any &) {}, false);
}

bool Navigator::maybePop() {
  Page *page = top();
  if (!page || entries_.size() < 2 || !page->canPop())
    return false;
  closePage(page, std::any());
  return true;
}

// Does nothing for a page that is not on the stack. Waiting callers are answered after the entry
// is gone but before the page below is shown; closing a covered page leaves the top alone, and
// showTop then returns at once.
void Navigator::closePage(Page *page, std::any result) {
  for (qsizetype i = qsizetype(entries_.size()) - 1; i >= 0; --i) {
    if (entries_[size_t(i)].page != page)
      continue;
    Page *previous = top();
    Entry e = detach(i);
    for (const Resolver &r : e.resolvers)
      r(result);
    showTop(previous);
    return;
  }
}

void Navigator::popToRoot() {
  while (entries_.size() > 1)
    closePage(top(), std::any());
}

// All pages are detached before the first resolver runs, so a resolver that looks at the navigator
// finds an empty stack, not one half torn down.
void Navigator::clear() {
  Page *previous = top();
  std::vector<Entry> closed;
  while (!entries_.empty())
    closed.push_back(detach(qsizetype(entries_.size()) - 1));
  for (const Entry &e : closed)
    for (const Resolver &r : e.resolvers)
      r(std::any());
  if (previous)
    emit topChanged(nullptr);
}

Navigator::Entry Navigator::detach(qsizetype index) {
  Entry e = std::move(entries_[size_t(index)]);
  entries_.erase(entries_.begin() + index);
  if (Page *page = e.page) {
    // Set before closing() runs, so a pop() called from inside it is ignored instead of closing
    // the page twice. nav_ is cleared only afterwards, which lets closing() still reach its
    // navigator.
    page->closed_ = true;
    guarded([page] { page->closing(); });
    page->nav_ = nullptr;
    layout_->removeWidget(page);
    page->hide();
    emit page->topChanged(false);
    // Later: the page may be closing itself from one of its own handlers.
    page->deleteLater();
  }
  return e;
}

void Navigator::showTop(Page *previousTop) {
  Page *now = top();
  if (now == previousTop)
    return;
  // A page that left has no nav_ any more and got its topChanged(false) in detach; only a page
  // that is merely covered is told here.
  if (previousTop && previousTop->nav_ == this)
    emit previousTop->topChanged(false);
  if (now) {
    layout_->setCurrentWidget(now);
    now->show();
    now->setFocus();
    emit now->topChanged(true);
  }
  emit topChanged(now);
}

void addAppBar(Page *page, QVBoxLayout *outer, const QString &title) {
  auto *bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 8, 8);
  auto *back = new QToolButton;
  back->setObjectName(QStringLiteral("backButton"));
  back->setIcon(icon(Icon::arrowBack));
  back->setIconSize(QSize(24, 24));
  back->setAutoRaise(true);
  // Goes through maybePop so that canPop is asked. The navigator can be null, since a closed page
  // lives on until its deferred deletion.
  QObject::connect(back, &QToolButton::clicked, page, [page] {
    if (page->navigator())
      page->navigator()->maybePop();
  });
  auto *label = new QLabel(title);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(QStringLiteral("title"));
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * 1.3);
  label->setFont(f);
  bar->addWidget(back);
  bar->addWidget(label, 1);
  outer->addLayout(bar);
}

} // namespace parvel
