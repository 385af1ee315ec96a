#include "presentation/ui/dialogs.h"
#include "support/async_wait.h"
#include "support/run_task.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QDialog *openConfirm(QWidget *parent) {
  QDialog *d = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] { return (d = parent->findChild<QDialog *>("confirmDialog")) && d->isVisible(); }, 2000);
  return shown ? d : nullptr;
}

struct Answer {
  std::optional<bool> value;
};
QCoro::Task<> ask(QWidget *parent, Answer *into) {
  into->value = co_await confirm(parent, "책 삭제", "정말 지울까요?", "삭제");
}

TEST(Confirm, ShowsTitleMessageAndTwoButtons) {
  QWidget parent;
  parent.show();
  Answer a;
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
    delete parent;
  }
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
  EXPECT_FALSE(d->close());
  d->reject();
  ASSERT_TRUE(parvel::test::drainQueue()); // a close queued by any of them has run
  EXPECT_TRUE(busy.isOpen()) << "Escape, close and reject all fail";

  busy.setText("거의 다 됐습니다");
  EXPECT_EQ(d->findChild<QLabel *>("text")->text(), "거의 다 됐습니다");

  BusyDialog moved = std::move(busy);
  EXPECT_FALSE(busy.isOpen());
  EXPECT_TRUE(moved.isOpen());
  QPointer<QDialog> gone = d;
  moved.close();
  EXPECT_FALSE(moved.isOpen());
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 2000)); // deleted later
  EXPECT_TRUE(gone.isNull());
}

TEST(BusyDialog, AJobThatThrowsStillClosesIt) {
  QWidget parent;
  QPointer<QDialog> d;
  try {
    BusyDialog busy(&parent, "작업 중");
    d = busy.dialog();
    throw std::runtime_error("failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, 2000)); // deleted later
  EXPECT_TRUE(d.isNull());
}

} // namespace
