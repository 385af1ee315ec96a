/*
 * Opens the confirm, choice, info and busy dialogs on real windows, works them by mouse, keyboard
 * or handle, and checks the answer that comes back. The asking functions are coroutines: a test
 * starts one, waits until the dialog is visible, closes it in some way and then waits for the
 * coroutine to store its answer. The parent and the variable that receives the answer must
 * therefore outlive the dialog. The busy dialog gives no answer, so its tests follow its lifetime
 * instead.
 */
#include "presentation/ui/dialogs.h"
#include "support/async_wait.h"
#include "support/run_task.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Looks again on each turn of the event loop, as the dialog may appear later than the call that
// asked for it. Gives nullptr if it is not visible within 2 s.
QDialog *openConfirm(QWidget *parent) {
  QDialog *d = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] { return (d = parent->findChild<QDialog *>("confirmDialog")) && d->isVisible(); }, 2000);
  return shown ? d : nullptr;
}

struct Answer {
  // Empty until the dialog is answered, which keeps "no answer yet" apart from "no".
  std::optional<bool> value;
};
QCoro::Task<> ask(QWidget *parent, Answer *into) {
  into->value = co_await confirm(parent, "책 삭제", "정말 지울까요?", "삭제");
}

TEST(Confirm, ShowsTitleMessageAndTwoButtons) {
  QWidget parent;
  parent.show();
  Answer a;
  // The returned task is dropped; the coroutine waits on by itself and writes to the answer when
  // the dialog closes.
  ask(&parent, &a);
  QDialog *d = openConfirm(&parent);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->isModal());
  EXPECT_EQ(d->findChild<QLabel *>("title")->text(), "책 삭제");
  EXPECT_EQ(d->findChild<QLabel *>("message")->text(), "정말 지울까요?");
  EXPECT_EQ(d->findChild<QPushButton *>("cancelButton")->text(), "취소");
  auto *action = d->findChild<QPushButton *>("actionButton");
  EXPECT_EQ(action->text(), "삭제");
  EXPECT_EQ(action->property("role").toString(), "filled");
  QTest::mouseClick(action, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return a.value.has_value(); }, 2000));
  EXPECT_TRUE(*a.value);
}

TEST(Confirm, EveryOtherWayOfClosingAnswersNo) {
  struct Case {
    const char *what;
    // The parent comes as a reference to the pointer, so that the case which deletes it can also
    // null the caller's copy.
    std::function<void(QDialog *, QWidget *&)> close;
  };
  const Case cases[] = {
      {"cancel",
       [](QDialog *d, QWidget *&) {
         QTest::mouseClick(d->findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
       }},
      {"Escape", [](QDialog *d, QWidget *&) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"window closed", [](QDialog *d, QWidget *&) { d->close(); }},
      {"parent deleted",
       [](QDialog *, QWidget *&parent) {
         delete parent;
         parent = nullptr;
       }},
  };
  for (const Case &c : cases) {
    QWidget *parent = new QWidget;
    parent->show();
    Answer a;
    ask(parent, &a);
    QDialog *d = openConfirm(parent);
    ASSERT_TRUE(d) << c.what;
    c.close(d, parent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.value.has_value(); }, 2000)) << c.what;
    EXPECT_FALSE(*a.value) << c.what;
    // Does nothing in the "parent deleted" case, where the pointer is already null.
    delete parent;
  }
}

// Enter presses the button that has the focus, never the action behind a
// focused "취소"; where the action destroys data, "취소" is the default and
// has the focus when the dialog opens. Keys go in as the window gets them.
TEST(Confirm, EnterPressesTheFocusedButtonAndTheSafeOneFirstWhereTheActionDestroys) {
  struct Case {
    const char *what;
    QString dialogName;
    std::function<QCoro::Task<>(QWidget *, QString *)> open;
    QList<Qt::Key> before; // keys before Enter
    const char *focused;   // the button Enter then presses
    QString answer;
  };
  const auto confirmAs = [](ConfirmAction kind) {
    // The coroutine reads the captured kind from the lambda object, which has to outlive it; the
    // copy in the table of cases does.
    return [kind](QWidget *parent, QString *into) -> QCoro::Task<> {
      const bool yes = co_await confirm(parent, "책 삭제", "정말 지울까요?", "삭제", kind);
      *into = yes ? QStringLiteral("yes") : QStringLiteral("no");
    };
  };
  const auto chooseOne = [](QWidget *parent, QString *into) -> QCoro::Task<> {
    // Named first: GCC 12 mishandles a braced list inside an awaited call.
    const QList<ChoiceButton> buttons{
        {"취소", std::nullopt, false}, {"그대로", "as-is", false}, {"변환", "convert", true}};
    // Cancel carries no value, so it ends up as "none" and can be told from a coroutine that has
    // not finished.
    const std::optional<QString> a = co_await choose(parent, "인코딩", "어떻게 열까요?", buttons);
    *into = a.value_or(QStringLiteral("none"));
  };
  const QString confirmName = QStringLiteral("confirmDialog"), chooseName = QStringLiteral("choiceDialog");
  // Each case starts from the button focused on opening and moves from there: two Backtabs in a
  // choice go from choice2 over choice1 to choice0, and Enter then gives "none".
  const Case cases[] = {
      {"keeps, as opened", confirmName, confirmAs(ConfirmAction::keeps), {}, "actionButton", "yes"},
      {"keeps, on Cancel",
       confirmName,
       confirmAs(ConfirmAction::keeps),
       {Qt::Key_Backtab},
       "cancelButton",
       "no"},
      {"destroys, as opened", confirmName, confirmAs(ConfirmAction::destroys), {}, "cancelButton", "no"},
      {"destroys, on the action",
       confirmName,
       confirmAs(ConfirmAction::destroys),
       {Qt::Key_Tab},
       "actionButton",
       "yes"},
      {"destroys, back on Cancel",
       confirmName,
       confirmAs(ConfirmAction::destroys),
       {Qt::Key_Tab, Qt::Key_Backtab},
       "cancelButton",
       "no"},
      {"choice, as opened", chooseName, chooseOne, {}, "choice2", "convert"},
      {"choice, on another", chooseName, chooseOne, {Qt::Key_Backtab}, "choice1", "as-is"},
      {"choice, on Cancel", chooseName, chooseOne, {Qt::Key_Backtab, Qt::Key_Backtab}, "choice0", "none"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QString answer;
    QCoro::Task<> asking = c.open(&parent, &answer);
    QDialog *d = nullptr;
    // Visible is not enough: the application has no focus widget until the dialog's window is
    // active, and keys sent earlier could be lost.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return (d = parent.findChild<QDialog *>(c.dialogName)) && d->isVisible() && d->isActiveWindow();
        },
        5000));
    for (const Qt::Key k : c.before) {
      QWidget *was = QApplication::focusWidget();
      QTest::keyClick(d->windowHandle(), k);
      // Waits for the focus to move before the next key, so that two steps are not measured as
      // one.
      ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != was; }, 5000));
    }
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.focused));
    QTest::keyClick(d->windowHandle(), Qt::Key_Return);
    // Every path writes a word, so a string that is no longer empty means the coroutine has
    // finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.isEmpty(); }, 5000));
    EXPECT_EQ(answer, c.answer);
  }
}

// A message with long lines (a command to copy) is wider than a window may
// be: the dialog takes the widest a window gets and is tall enough for every
// wrapped line; none is cut off.
TEST(ShowInfo, AMessageWiderThanTheScreenAllowsIsWrappedWhole) {
  // A large font, as a desktop with a larger text scale has: the text asks
  // for more than two thirds of the screen.
  const QFont before = QApplication::font();
  // Puts the font back even when an ASSERT returns early. It is declared before the parent, so the
  // widgets are gone by the time it acts.
  struct Restore {
    QFont font;
    ~Restore() { QApplication::setFont(font); }
  } restore{before};
  QFont large = before;
  large.setPixelSize(22);
  QApplication::setFont(large);
  QWidget parent;
  parent.resize(400, 300);
  parent.show();
  const QString command = QStringLiteral("xdg-mime default app.parvel.Parvel.desktop ") +
                          QStringLiteral("text/plain text/markdown application/epub+zip ").repeated(6);
  showInfo(&parent, QStringLiteral("등록 완료"),
           QStringLiteral("첫 줄입니다.\n\n") + command + u'\n' + command);
  QDialog *d = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (d = parent.findChild<QDialog *>("infoDialog")) && d->isVisible(); }, 2000));
  // Two thirds of the usable width, in whole pixels: 1920 gives 1280.
  const int widest = d->screen()->availableGeometry().width() * 2 / 3;
  // Guards the test itself: on a screen wide enough for the whole line the checks below would
  // prove nothing.
  ASSERT_GT(d->sizeHint().width(), widest) << "the case where the width is capped";
  EXPECT_LE(d->width(), widest);
  auto *message = d->findChild<QLabel *>("message");
  // heightForWidth() is what the wrapped text needs at the width it got; a lower label would cut
  // lines off.
  EXPECT_GE(message->height(), message->heightForWidth(message->width()));
  auto *ok = d->findChild<QPushButton *>("okButton");
  EXPECT_GE(ok->geometry().top(), message->geometry().bottom()) << "the button stays below the text";
  d->accept();
}

TEST(BusyDialog, OnlyItsHandleClosesIt) {
  QWidget parent;
  parent.show();
  BusyDialog busy(&parent, "여는 중…");
  QDialog *d = busy.dialog();
  ASSERT_TRUE(d);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  EXPECT_TRUE(d->isModal());
  EXPECT_EQ(d->findChild<QLabel *>("text")->text(), "여는 중…");

  QTest::keyClick(d, Qt::Key_Escape);
  // close() returns false when the dialog refuses the close event.
  EXPECT_FALSE(d->close());
  d->reject();
  ASSERT_TRUE(parvel::test::drainQueue()); // a close queued by any of them has run
  EXPECT_TRUE(busy.isOpen()) << "Escape, close and reject all fail";

  busy.setText("거의 다 됐습니다");
  EXPECT_EQ(d->findChild<QLabel *>("text")->text(), "거의 다 됐습니다");

  // The dialog passes to the new handle, and the old one reports itself closed although the dialog
  // is still on screen.
  BusyDialog moved = std::move(busy);
  EXPECT_FALSE(busy.isOpen());
  EXPECT_TRUE(moved.isOpen());
  // A QPointer turns null when its object is destroyed, so it can be watched after close(), where
  // the plain pointer would dangle.
  QPointer<QDialog> gone = d;
  moved.close();
  EXPECT_FALSE(moved.isOpen());
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 2000)); // deleted later
  EXPECT_TRUE(gone.isNull());
}

TEST(BusyDialog, AJobThatThrowsStillClosesIt) {
  // Outlives the try block, so when the dialog goes it is the handle's doing and not its parent's.
  QWidget parent;
  QPointer<QDialog> d;
  try {
    BusyDialog busy(&parent, "작업 중");
    d = busy.dialog();
    // Unwinding destroys the handle before the catch block is entered, with no call to close() in
    // between.
    throw std::runtime_error("failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, 2000)); // deleted later
  EXPECT_TRUE(d.isNull());
}

} // namespace
