/*
 * Drives the read-aloud panel against a fake speech engine and compares its buttons, chips and
 * sliders with the state of the speech controller. Clicks travel from the panel to the controller
 * or to the callbacks given in open(), which record them in the fixture; the state then comes back
 * to the widgets. Playing, pausing and stopping take effect later, so those checks wait for the
 * status, while sliders and chips are checked right after the input. The last test measures how
 * the chip rows wrap in a narrow window.
 */
#include "presentation/reader/reader_panels.h"
#include "presentation/reader/settings_rows.h"
#include "presentation/reader/tts_panel.h"

#include "application/async/spawn.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/speech/speech_controller.h"
#include "data/local/store/local_store.h"
#include "presentation/ui/bottom_sheet.h"
#include "support/fake_tts_engine.h"

#include "support/screen_harness.h"
#include "support/screenshot.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace parvel {
namespace {

class TtsPanelTest : public test::PanelHarness {
protected:
  std::vector<ProviderOverride> overrides() override { return {test::fakeSpeech(&engine_)}; }
  // The callbacks from open() capture this fixture, so the sheets are ended and their coroutines
  // resumed while its members and the providers still exist.
  void TearDown() override {
    for (SheetOverlay *o : window.findChildren<SheetOverlay *>())
      o->finish(std::any());
    test::drainQueue(); // the pushes and sheets answered by the tear-down resume while the fixture lives
    PanelHarness::TearDown();
  }

  TtsController &tts() { return providers->read(ttsControllerProvider); }

  // Stands in for the reader around the panel. onStart counts the request and starts the speech
  // itself, since the panel only asks for it; chapterEndOffset reads chapterEnd when it is called,
  // not when the panel is built. The result is null if no panel turns up within two seconds.
  TtsPanel *open() {
    TtsPanelArgs args;
    args.onStart = [this] {
      ++starts;
      spawn(tts().playFrom(0, QStringLiteral("One sentence. Two sentence. Three."), QStringLiteral("book")));
    };
    args.chapterEndOffset = [this] { return chapterEnd; };
    args.autoScroll = false;
    args.onAutoScrollChanged = [this](bool on) { autoChanges.append(on); };
    spawn(showTtsPanel(&window, *providers, args));
    TtsPanel *panel = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (panel = window.findChild<TtsPanel *>()) && panel->isVisible(); }, 2000));
    EXPECT_TRUE(test::drainQueue()); // what it queued (layout, state updates) has run
    return panel;
  }

  parvel::testing::FakeTtsEngine *engine_ = nullptr;
  int starts = 0;
  qint64 chapterEnd = 120;
  QList<bool> autoChanges;
};

TEST_F(TtsPanelTest, TransportFollowsTheSpeechState) {
  TtsPanel *panel = open();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->previousButton()->isEnabled());
  EXPECT_FALSE(panel->stopButton()->isEnabled());
  EXPECT_FALSE(panel->nextButton()->isEnabled());
  EXPECT_EQ(panel->playButton()->toolTip(), "재생");

  QTest::mouseClick(panel->playButton(), Qt::LeftButton);
  EXPECT_EQ(starts, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tts().state().status == TtsStatus::playing; }, 3000));
  ASSERT_TRUE(test::drainQueue()); // what it queued (layout, state updates) has run
  EXPECT_TRUE(panel->nextButton()->isEnabled());
  EXPECT_TRUE(panel->stopButton()->isEnabled());
  EXPECT_EQ(panel->playButton()->toolTip(), "일시정지");

  // The same button now pauses. starts stays at 1 because only starting from the stopped state
  // goes through onStart.
  QTest::mouseClick(panel->playButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tts().state().status == TtsStatus::paused; }, 3000));
  EXPECT_EQ(panel->playButton()->toolTip(), "재생");
  EXPECT_EQ(starts, 1);

  QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tts().state().status == TtsStatus::stopped; }, 3000));
  EXPECT_FALSE(panel->stopButton()->isEnabled());
}

TEST_F(TtsPanelTest, SlidersChipsAndAutoScroll) {
  // Set before the panel exists, so a timer is already running while the panel still opens on its
  // first chip.
  tts().setSleepMinutes(30);
  TtsPanel *panel = open();
  ASSERT_NE(panel, nullptr);
  // The chips show this panel's choice, not the running timer.
  const QList<QPushButton *> sleep = panel->sleepChips();
  ASSERT_EQ(sleep.size(), 5);
  EXPECT_EQ(sleep[1]->text(), "15분");
  EXPECT_TRUE(sleep[0]->isChecked());
  EXPECT_TRUE(tts().state().sleepAt.has_value());

  // The last chip stops at the chapter's end: the controller gets 120, the value of chapterEnd.
  // Picking a timed chip clears that offset and sets a time instead, and the first chip clears
  // both, so the two ways to stop are not left active together.
  QTest::mouseClick(sleep[4], Qt::LeftButton);
  EXPECT_TRUE(sleep[4]->isChecked());
  EXPECT_FALSE(sleep[0]->isChecked());
  EXPECT_EQ(tts().state().stopAtOffset, 120);
  QTest::mouseClick(sleep[2], Qt::LeftButton);
  EXPECT_TRUE(sleep[2]->isChecked());
  EXPECT_FALSE(sleep[4]->isChecked());
  EXPECT_FALSE(tts().state().stopAtOffset.has_value());
  EXPECT_TRUE(tts().state().sleepAt.has_value());
  QTest::mouseClick(sleep[0], Qt::LeftButton);
  EXPECT_FALSE(tts().state().sleepAt.has_value());
  EXPECT_FALSE(tts().state().stopAtOffset.has_value());

  EXPECT_EQ(panel->rateRow()->valueText(), "x1.0");
  // The position is a step, not a rate: 15 stands for 2.0, and 0 on the pitch slider stands for
  // 0.5.
  panel->rateRow()->slider()->setValue(15);
  EXPECT_DOUBLE_EQ(tts().state().rate, 2.0);
  EXPECT_EQ(panel->rateRow()->valueText(), "x2.0");
  panel->pitchRow()->slider()->setValue(0);
  EXPECT_DOUBLE_EQ(tts().state().pitch, 0.5);

  const QList<QPushButton *> zh = panel->zhChips();
  ASSERT_EQ(zh.size(), 2);
  EXPECT_TRUE(zh[0]->isChecked());
  QTest::mouseClick(zh[1], Qt::LeftButton);
  EXPECT_EQ(tts().state().zhLocale, "zh-TW");
  EXPECT_TRUE(zh[1]->isChecked());
  EXPECT_FALSE(zh[0]->isChecked());

  // The scroll speed belongs to the reader settings, not to the speech state, so it is read back
  // from the store.
  EXPECT_EQ(panel->cpmRow()->valueText(), "600");
  panel->cpmRow()->slider()->setValue(9);
  EXPECT_EQ(ReaderSettings::fromMap(store.readSettings("reader")).autoScrollCpm, 2000);
  EXPECT_EQ(panel->cpmRow()->valueText(), "2000");

  // The panel opened with autoScroll off, so one click must report true exactly once.
  QTest::mouseClick(panel->autoScrollSwitch(), Qt::LeftButton);
  EXPECT_EQ(autoChanges, QList<bool>{true});
  EXPECT_TRUE(panel->autoScrollSwitch()->isChecked());
}

} // namespace
} // namespace parvel

namespace parvel {
namespace {

TEST_F(TtsPanelTest, TheChipRowsWrapInANarrowSheet) {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  window.resize(320, 1000);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    providers->read(readerSettingsProvider).update([dark](const ReaderSettings &s) {
      return s.copyWith({.theme = dark ? ReaderThemeKind::dark : ReaderThemeKind::light});
    });
    TtsPanel *panel = open();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::drainQueue()); // what it queued (layout, state updates) has run
    const QList<QPushButton *> sleep = panel->sleepChips();
    ASSERT_EQ(sleep.size(), 5);
    // Positions are taken relative to the panel, so that widgets with different parents can be
    // compared with each other and with its width.
    auto at = [&](QWidget *w) { return w->mapTo(panel, QPoint(0, 0)); };
    // The row goes on below; nothing leaves the panel.
    EXPECT_GT(at(sleep[4]).y(), at(sleep[0]).y());
    EXPECT_EQ(at(sleep[1]).y(), at(sleep[0]).y());
    for (QPushButton *c : sleep) {
      EXPECT_TRUE(c->isVisible());
      EXPECT_LE(at(c).x() + c->width(), panel->width());
    }
    EXPECT_LE(panel->width(), window.width());
    // The rows below make room for the wrapped chips.
    const QList<QPushButton *> zh = panel->zhChips();
    // y + height - 1 is the last pixel row of the upper widget. A chip at y 100 with height 32
    // ends at 131, so the next row must start at 132 or lower down; touching is allowed,
    // overlapping is not.
    EXPECT_GT(at(sleep[0]).y(), at(zh[0]).y() + zh[0]->height() - 1);
    EXPECT_GT(at(panel->autoScrollSwitch()).y(), at(sleep[4]).y() + sleep[4]->height() - 1);
    parvel::test::savedShot(&window, out + (dark ? QStringLiteral("/tts_chips_dark.png")
                                                 : QStringLiteral("/tts_chips_light.png")));
    for (SheetOverlay *o : window.findChildren<SheetOverlay *>())
      o->finish(std::any());
    // The next theme's open() searches by type and must not find this panel again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<TtsPanel *>() == nullptr; }, 2000));
  }
}

} // namespace
} // namespace parvel
