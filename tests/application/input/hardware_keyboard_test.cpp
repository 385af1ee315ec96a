/*
 * Checks how the hardware keyboard turns Qt key events into down, repeat and up phases and offers
 * them to its handlers before the window gets them. The fixture registers a handler that logs each
 * event in `seen` and answers with `consume`: true keeps the event from the window, false lets it
 * through to KeyWindow's own log. The tests send simulated events with press and release and
 * compare the two logs. The keyboard is a single shared instance, so each test must end with its
 * handler removed and no key held.
 */
#include "application/input/hardware_keyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// A window that records the key presses that reach it.
class KeyWindow : public QWindow {
public:
  QList<int> received;

protected:
  void keyPressEvent(QKeyEvent *e) override { received << e->key(); }
};

struct Seen {
  KeyPhase phase;
  qint64 id;
  Qt::KeyboardModifiers modifiers;
  bool operator==(const Seen &) const = default;
};

class HardwareKeyboardTest : public ::testing::Test {
protected:
  void SetUp() override {
    window.resize(100, 100);
    window.show();
    reg = HardwareKeyboard::instance().addHandler([this](const HardwareKeyEvent &e) {
      seen.push_back({e.phase, e.key.id, e.modifiers});
      return consume;
    });
  }
  void TearDown() override {
    // The handler writes to `seen`, which is declared after `reg` and so destroyed before it; it
    // has to be gone by then. Removing it first also keeps the releases forced below out of the
    // log.
    reg.reset();
    // Leave no key held for the next test.
    QApplicationStateChangeEvent off(Qt::ApplicationInactive);
    QCoreApplication::sendEvent(qApp, &off);
  }
  void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
    QTest::simulateEvent(&window, true, key, mods, {}, repeat);
  }
  void release(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
    QTest::simulateEvent(&window, false, key, mods, {}, repeat);
  }

  KeyWindow window;
  KeyHandlerRegistration reg;
  std::vector<Seen> seen;
  bool consume = true;
};

TEST_F(HardwareKeyboardTest, DownRepeatUpWithModifiers) {
  press(Qt::Key_Down);
  // X11 sends each repeat as a flagged release and press.
  release(Qt::Key_Down, Qt::NoModifier, true);
  press(Qt::Key_Down, Qt::NoModifier, true);
  release(Qt::Key_Down, Qt::NoModifier, true);
  press(Qt::Key_Down, Qt::NoModifier, true);
  release(Qt::Key_Down);
  press(Qt::Key_F, Qt::ControlModifier);
  release(Qt::Key_F, Qt::ControlModifier);
  // Six events of the Down key become four: the flagged releases vanish and each flagged press is
  // one repeat. The id of F is 0x66, the lower-case letter, although Qt::Key_F is 0x46.
  const std::vector<Seen> expected = {
      {KeyPhase::down, 0x100000301, Qt::NoModifier},   {KeyPhase::repeat, 0x100000301, Qt::NoModifier},
      {KeyPhase::repeat, 0x100000301, Qt::NoModifier}, {KeyPhase::up, 0x100000301, Qt::NoModifier},
      {KeyPhase::down, 0x66, Qt::ControlModifier},     {KeyPhase::up, 0x66, Qt::ControlModifier},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(window.received.isEmpty());
  EXPECT_TRUE(HardwareKeyboard::instance().pressed().isEmpty());
}

TEST_F(HardwareKeyboardTest, AnEventNoHandlerTakesReachesTheWindow) {
  consume = false;
  press(Qt::Key_T);
  release(Qt::Key_T);
  // A bare modifier has no logical key and passes untouched.
  press(Qt::Key_Shift, Qt::ShiftModifier);
  // The two events are T's down and up; Shift adds none, yet its press still reaches the window.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(window.received, QList<int>({Qt::Key_T, Qt::Key_Shift}));
}

TEST_F(HardwareKeyboardTest, NewestHandlerFirstAndTrueStops) {
  std::vector<int> order;
  auto first = HardwareKeyboard::instance().addHandler([&](const HardwareKeyEvent &) {
    order.push_back(1);
    return false;
  });
  KeyHandlerRegistration second = HardwareKeyboard::instance().addHandler([&](const HardwareKeyEvent &) {
    order.push_back(2);
    return true;
  });
  press(Qt::Key_Up);
  EXPECT_EQ(order, std::vector<int>({2}));
  EXPECT_TRUE(seen.empty());
  // With the newest handler gone, the release runs on to `first`, which returns false, and then to
  // the fixture's handler. They get this up although they never saw its down.
  second.reset();
  release(Qt::Key_Up);
  EXPECT_EQ(order, std::vector<int>({2, 1}));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(HardwareKeyboardTest, AHandlerMayRemoveItselfWhileHandling) {
  KeyHandlerRegistration self;
  int calls = 0;
  // The registration is declared beforehand so that the lambda can capture it and drop it in
  // mid-call. The false returned afterwards still lets the fixture's older handler see the press,
  // hence one call but two entries in `seen`.
  self = HardwareKeyboard::instance().addHandler([&](const HardwareKeyEvent &) {
    ++calls;
    self.reset();
    return false;
  });
  press(Qt::Key_Escape);
  release(Qt::Key_Escape);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(HardwareKeyboardTest, LosingTheKeyboardReleasesHeldKeys) {
  press(Qt::Key_Down);
  press(Qt::Key_PageUp);
  QApplicationStateChangeEvent off(Qt::ApplicationInactive);
  QCoreApplication::sendEvent(qApp, &off);
  ASSERT_EQ(seen.size(), 4u);
  // A set, because the order in which held keys are released is not part of the rule.
  std::set<qint64> released;
  for (std::size_t i = 2; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].phase, KeyPhase::up);
    released.insert(seen[i].id);
  }
  EXPECT_EQ(released, (std::set<qint64>{0x100000301, 0x100000308}));
  // The real release that follows later is not a second up.
  release(Qt::Key_Down);
  EXPECT_EQ(seen.size(), 4u);
}

} // namespace
} // namespace parvel
