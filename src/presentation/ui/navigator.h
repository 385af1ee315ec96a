#pragma once
// The stack of screens of one window. A push waits for the pushed page's
// result; a page closes itself with one, or with none.

#include "application/async/completer.h"
#include "application/input/hardware_keyboard.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <any>
#include <functional>
#include <optional>
#include <vector>

class QStackedLayout;

class QVBoxLayout;

namespace parvel {

class Navigator;

class Page : public QWidget {
  Q_OBJECT
public:
  explicit Page(QWidget *parent = nullptr);
  ~Page() override;

  // The pop guard, asked when the user leaves the page (Navigator::maybePop).
  // Closing the page with a result does not ask it.
  virtual bool canPop() { return true; }

  // The navigator holding the page; null before it is pushed and after it left.
  Navigator *navigator() const { return nav_; }
  // Whether the page is the top page with nothing (sheet, dialog) over it.
  bool isFront() const;

  // Leaves the stack; the push that opened the page gets the result.
  template <class R> void popWith(R result) { leave(std::any(std::move(result))); }
  void pop() { leave(std::any()); }

protected:
  // The normal close path: save what must be saved. Runs once, however the
  // page leaves (popped, replaced, or the whole stack torn down).
  virtual void closing() {}
  // Enter or Return that no control took: the focused button of the page is
  // pressed, else the page's default button (QPushButton::setDefault), as a
  // dialog does.
  void keyPressEvent(QKeyEvent *event) override;

signals:
  // The page came to the top of the stack, or another page covered it or it left.
  void topChanged(bool top);

private:
  friend class Navigator;
  void leave(std::any result);

  Navigator *nav_ = nullptr;
  bool closed_ = false;
};

class Navigator : public QWidget {
  Q_OBJECT
public:
  explicit Navigator(QWidget *parent = nullptr);
  // Tears the stack down as clear() does.
  ~Navigator() override;

  // Shows the page on top (the navigator owns it from here) and waits until it
  // leaves: its result, or none when it left without one of type R.
  template <class R> QCoro::Task<std::optional<R>> push(Page *page) {
    Completer<std::optional<R>> done;
    auto waiting = done.wait();
    add(page, resolver(std::move(done)), false);
    return awaitResult(std::move(waiting));
  }
  // Puts the page in place of the top one, which closes; the push that waits
  // for the top one gets the new page's result as well.
  template <class R> QCoro::Task<std::optional<R>> pushReplacement(Page *page) {
    Completer<std::optional<R>> done;
    auto waiting = done.wait();
    add(page, resolver(std::move(done)), true);
    return awaitResult(std::move(waiting));
  }
  // Starts a new stack with this page; nobody waits for it.
  void setRoot(Page *page);

  // The user's way back: asks the top page's guard. False when the page stays
  // or is the only one. Escape and Alt+Left ask it too, while the top page is
  // in front (no sheet, dialog or menu over it).
  bool maybePop();
  // Closes the given page (the top one by default) with a result, unasked.
  void closePage(Page *page, std::any result);
  // Back to the first screen: every page above it closes with none.
  void popToRoot();
  // Closes every page through its close path, top first, and then answers all
  // waiting pushes with none.
  void clear();

  Page *top() const;
  int depth() const { return int(entries_.size()); }
  QList<Page *> pages() const;

signals:
  void topChanged(Page *page);

private:
  using Resolver = std::function<void(const std::any &)>;
  struct Entry {
    QPointer<Page> page;
    std::vector<Resolver> resolvers;
  };

  template <class R> static Resolver resolver(Completer<std::optional<R>> done) {
    return [done](const std::any &result) {
      if (const R *v = std::any_cast<R>(&result))
        done.complete(*v);
      else if (const auto *o = std::any_cast<std::optional<R>>(&result))
        done.complete(*o);
      else
        done.complete(std::nullopt);
    };
  }
  template <class Awaiter>
  static auto awaitResult(Awaiter waiting) -> QCoro::Task<decltype(waiting.await_resume())> {
    co_return co_await waiting;
  }

  void add(Page *page, Resolver resolver, bool replace);
  bool backKey(const HardwareKeyEvent &event);
  // Takes the entry off the stack and runs the page's close path.
  Entry detach(qsizetype index);
  void showTop(Page *previousTop);

  QStackedLayout *layout_;
  std::vector<Entry> entries_;
  KeyHandlerRegistration backKeys_;
};

// A pushed page's top row: a back button (the page's normal way back) and its title.
void addAppBar(Page *page, QVBoxLayout *outer, const QString &title);

} // namespace parvel
