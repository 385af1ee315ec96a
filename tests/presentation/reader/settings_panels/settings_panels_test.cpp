/*
 * Opens the text and behaviour settings sheets in a test window and drives them with simulated
 * clicks, keys and slider moves. A control's change goes through the settings notifier into the
 * local store, and the tests look at it from three sides: the notifier's state, the map read back
 * from the store, and what the control itself shows. Changes made straight on the notifier check
 * the way back, from state to widgets. The sheets run as spawned coroutines, so openPanel has to
 * wait for the widget to appear, and the tear-down ends those still open.
 */
#include "presentation/reader/behavior_settings_panel.h"
#include "presentation/reader/custom_theme_sheet.h"
#include "presentation/reader/reader_panels.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/reader/settings_rows.h"
#include "presentation/reader/text_settings_panel.h"

#include "application/async/spawn.h"
#include "application/settings/reader_settings_notifier.h"
#include "data/local/store/local_store.h"
#include "presentation/ui/bottom_sheet.h"

#include "support/focus_look.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"

#include <QCoreApplication>
#include <QDir>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace parvel {
namespace {

class SettingsPanelsTest : public test::PanelHarness {
protected:
  // The order matters: finishing the overlays answers the waiting coroutines, and the drained
  // queue lets them resume before the base class tears down what they use. The custom colours are
  // set through a static call and so outlive the fixture; without the last line a background such
  // as 0xFF123456 would carry over into later tests.
  void TearDown() override {
    for (SheetOverlay *o : window.findChildren<SheetOverlay *>())
      o->finish(std::any());
    test::drainQueue(); // the pushes and sheets answered by the tear-down resume while the fixture lives
    PanelHarness::TearDown();
    CustomReaderTheme::mirror(0xFFFFFDF5, 0xFF2B2B2B);
  }

  // The notifier's state in memory. stored() decodes the store anew, so comparing both tells
  // whether a change was also saved.
  ReaderSettings settings() { return providers->read(readerSettingsProvider).state(); }
  ReaderSettings stored() { return ReaderSettings::fromMap(store.readSettings("reader")); }
  void set(ReaderSettingsChange c) {
    providers->read(readerSettingsProvider).update([c](const ReaderSettings &s) { return s.copyWith(c); });
  }

  // P has to match the flag: ReaderSettingsPanel for true, ReaderBehaviorPanel for false. With the
  // wrong pair the lookup finds nothing for two seconds, and the null result is why callers assert
  // the pointer before using it. The spawned coroutine is not awaited here, as it lasts as long as
  // its sheet.
  template <class P> P *openPanel(bool text) {
    spawn(text ? showTextSettingsPanel(&window, *providers) : showBehaviorSettingsPanel(&window, *providers));
    P *panel = nullptr;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (panel = window.findChild<P *>()) && panel->isVisible(); }, 2000));
    EXPECT_TRUE(test::drainQueue()); // what it queued (layout, state updates) has run
    return panel;
  }

  // Moves a slider as a drag does: one report per step.
  static void drag(QSlider *slider, int to) {
    // The target must lie within the slider's range: setValue clamps, so the loop would never
    // reach a value past the end. A target equal to the current value moves nothing.
    const int dir = to > slider->value() ? 1 : -1;
    while (slider->value() != to)
      slider->setValue(slider->value() + dir);
  }
};

TEST_F(SettingsPanelsTest, TextSlidersShowStoredValuesAndStoreSteps) {
  set({.fontSize = 40});
  auto *panel = openPanel<ReaderSettingsPanel>(true);
  ASSERT_NE(panel, nullptr);
  const QList<SettingsSliderRow *> rows = panel->sliders();
  ASSERT_EQ(rows.size(), 5);
  const QStringList labels = {"글자 크기", "줄 간격", "문단 간격", "좌우 여백", "굵기"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(rows[i]->label(), labels[i]);

  // An out-of-range size: the slider at its end, the text unclamped.
  EXPECT_EQ(rows[0]->slider()->value(), rows[0]->slider()->maximum());
  EXPECT_EQ(rows[0]->valueText(), "40");
  EXPECT_EQ(rows[1]->valueText(), "1.75");
  EXPECT_EQ(rows[2]->valueText(), "6");
  EXPECT_EQ(rows[3]->valueText(), "20");
  EXPECT_EQ(rows[4]->valueText(), "400");

  // Slider positions are steps, not values: step 18 gives size 30, step 12 gives line height 1.8
  // and step 0 gives margin 8. For the weight, step and stored index are both 4 while the text
  // reads 700.
  drag(rows[0]->slider(), 18);
  EXPECT_EQ(settings().fontSize, 30);
  EXPECT_EQ(stored().fontSize, 30);
  EXPECT_EQ(rows[0]->valueText(), "30");

  drag(rows[1]->slider(), 12);
  EXPECT_EQ(settings().lineHeight, 1.8);
  EXPECT_EQ(rows[1]->valueText(), "1.80");

  drag(rows[3]->slider(), 0);
  EXPECT_EQ(stored().horizontalMargin, 8);

  drag(rows[4]->slider(), 4);
  EXPECT_EQ(stored().fontWeightIndex, 4);
  EXPECT_EQ(rows[4]->valueText(), "700");

  QTest::mouseClick(panel->justifySwitch(), Qt::LeftButton);
  EXPECT_TRUE(stored().justify);

  // A change made elsewhere shows at once.
  set({.paragraphSpacing = 12});
  // Nothing is drained or awaited after set(), so the row must follow the notifier within the
  // update call itself.
  EXPECT_EQ(rows[2]->slider()->value(), 12);
  EXPECT_EQ(rows[2]->valueText(), "12");
}

// Every control of the text and the behaviour sheet shows the keyboard's
// focus, in the built-in themes and in a dark theme of the reader's own.
TEST_F(SettingsPanelsTest, EveryControlShowsTheFocusInEveryTheme) {
  // Keyboard focus shows only in an active window, so the focus checks below depend on this.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const struct {
    const char *name;
    ReaderSettingsChange theme;
  } themes[] = {
      {"light", {.theme = ReaderThemeKind::light}},
      {"dark", {.theme = ReaderThemeKind::dark}},
      {"sepia", {.theme = ReaderThemeKind::sepia}},
      {"custom_dark", {.theme = ReaderThemeKind::custom, .customBg = 0xFF14171C, .customFg = 0xFFEDEDED}},
  };
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(out);
  for (const auto &t : themes) {
    for (bool text : {true, false}) {
      SCOPED_TRACE(std::string(t.name) + (text ? " text" : " behaviour"));
      set(t.theme);
      QWidget *panel = text ? static_cast<QWidget *>(openPanel<ReaderSettingsPanel>(true))
                            : static_cast<QWidget *>(openPanel<ReaderBehaviorPanel>(false));
      ASSERT_NE(panel, nullptr);
      const QList<QWidget *> stops = test::tabStops(panel);
      // Counted so that an empty or shortened list of tab stops can't pass unnoticed; the loop
      // would then check little or nothing.
      int sliders = 0, switches = 0;
      for (QWidget *w : stops) {
        SCOPED_TRACE(w->metaObject()->className());
        sliders += qobject_cast<QSlider *>(w) != nullptr;
        switches += qobject_cast<QCheckBox *>(w) != nullptr;
        EXPECT_GE(test::focusShown(w, nullptr), test::focusPixelsNeeded(w));
      }
      EXPECT_GE(sliders, text ? 5 : 1);
      EXPECT_GE(switches, 1);
      if (QSlider *first = panel->findChild<QSlider *>()) {
        first->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        test::savedShot(&window, out + QStringLiteral("/settings_focus_%1_%2.png")
                                           .arg(QLatin1String(t.name), text ? u"text" : u"behaviour"));
      }
      // The next round looks its panel up by type, so the old sheet must be gone first, or
      // findChild could return the panel of the round before.
      for (SheetOverlay *o : window.findChildren<SheetOverlay *>())
        o->finish(std::any());
      ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChildren<SheetOverlay *>().isEmpty(); }, 3000));
      test::drainQueue();
    }
  }
}

TEST_F(SettingsPanelsTest, ThemeChipsSelectAndCustomOpensTheColourSheet) {
  auto *panel = openPanel<ReaderSettingsPanel>(true);
  ASSERT_NE(panel, nullptr);
  int sheetsOpened = 0;
  // Counts the request and ends at once, so no second sheet covers the panel and the chips stay
  // clickable.
  panel->setColorSheetOpener([&](ReaderSettingsPanel *) -> QCoro::Task<> {
    ++sheetsOpened;
    co_return;
  });
  const QList<ThemeChip *> chips = panel->chips();
  ASSERT_EQ(chips.size(), 5);
  EXPECT_TRUE(chips[0]->isSelected());
  EXPECT_TRUE(panel->changeColorsButton()->isHidden());

  QTest::mouseClick(chips[2], Qt::LeftButton);
  EXPECT_EQ(stored().theme, ReaderThemeKind::sepia);
  EXPECT_TRUE(chips[2]->isSelected());
  EXPECT_FALSE(chips[0]->isSelected());
  EXPECT_EQ(chips[2]->font().weight(), QFont::Bold);
  // The selected chip again: the same theme stored again, no sheet.
  QTest::mouseClick(chips[2], Qt::LeftButton);
  EXPECT_EQ(stored().theme, ReaderThemeKind::sepia);
  EXPECT_EQ(sheetsOpened, 0);

  // The custom chip stores its theme and also asks for the colour sheet. Unlike the sepia chip it
  // acts again when already selected, and the button that appears with it asks as well, so the
  // count goes 1, 2, 3.
  QTest::mouseClick(chips[4], Qt::LeftButton);
  EXPECT_EQ(settings().theme, ReaderThemeKind::custom);
  EXPECT_EQ(sheetsOpened, 1);
  EXPECT_FALSE(panel->changeColorsButton()->isHidden());
  // The sheet is still growing by the new button: tap the chip directly.
  emit chips[4]->tapped(ReaderThemeKind::custom);
  EXPECT_EQ(sheetsOpened, 2);
  QTest::mouseClick(panel->changeColorsButton(), Qt::LeftButton);
  EXPECT_EQ(sheetsOpened, 3);
}

TEST_F(SettingsPanelsTest, ColourSheetOverThePanelStoresPicksAndClosingKeepsColours) {
  set({.customBg = 0xFF123456, .customFg = 0xFFEDEDED});
  auto *panel = openPanel<ReaderSettingsPanel>(true);
  ASSERT_NE(panel, nullptr);
  QTest::mouseClick(panel->chips()[4], Qt::LeftButton);
  CustomThemeSheet *sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (sheet = window.findChild<CustomThemeSheet *>()) && sheet->isVisible(); }, 2000));
  ASSERT_TRUE(test::drainQueue()); // what it queued (layout, state updates) has run
  EXPECT_EQ(settings().theme, ReaderThemeKind::custom);
  EXPECT_EQ(CustomReaderTheme::background(), 0xFF123456u);
  // In the sheet's accessors below, true picks the background and false the text colour.
  EXPECT_EQ(sheet->background(), 0xFF123456u);
  // Not a preset: no swatch marked; the hex field shows it.
  EXPECT_EQ(sheet->selectedSwatch(true), nullptr);
  EXPECT_EQ(sheet->hexField(true)->text(), "#123456");
  EXPECT_NE(sheet->selectedSwatch(false), nullptr);

  QList<QToolButton *> bg = sheet->swatches(true);
  ASSERT_EQ(bg.size(), 12);
  ASSERT_EQ(sheet->swatches(false).size(), 10);
  QTest::mouseClick(bg[7], Qt::LeftButton); // 0xFFDCDCDC
  EXPECT_EQ(stored().customBg, 0xFFDCDCDC);
  EXPECT_EQ(stored().customFg, 0xFFEDEDED);
  EXPECT_EQ(sheet->selectedSwatch(true), bg[7]);
  EXPECT_EQ(sheet->hexField(true)->text(), "#DCDCDC");
  // Text 0xFFEDEDED on 0xFFDCDCDC is one light grey on another, so the warning shows; black text
  // on the same background clears it.
  EXPECT_TRUE(sheet->warningShown());

  QTest::mouseClick(sheet->swatches(false)[0], Qt::LeftButton); // black text
  EXPECT_EQ(stored().customFg, 0xFF000000);
  EXPECT_FALSE(sheet->warningShown());

  // A typed colour: three digits doubled, stored opaque; a bad entry is put back.
  ColorHexField *hex = sheet->hexField(false);
  hex->setFocus();
  hex->selectAll();
  QTest::keyClicks(hex, "#3a5");
  QTest::keyClick(hex, Qt::Key_Return);
  EXPECT_EQ(stored().customFg, 0xFF33AA55);
  hex->selectAll();
  QTest::keyClicks(hex, "12g4");
  EXPECT_EQ(hex->text(), "124"); // only hex digits and "#" are taken
  // Four digits pass the field's filter but are neither three nor six, so Return puts back the
  // last accepted colour and stores nothing.
  hex->selectAll();
  QTest::keyClicks(hex, "1234");
  QTest::keyClick(hex, Qt::Key_Return);
  EXPECT_EQ(hex->text(), "#33AA55");
  EXPECT_EQ(stored().customFg, 0xFF33AA55);

  // Closing without a pick leaves the panel and the custom colours.
  dismissSheet(sheet);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<CustomThemeSheet *>(); }, 2000));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(stored().theme, ReaderThemeKind::custom);
  EXPECT_EQ(CustomReaderTheme::background(), 0xFFDCDCDCu);
}

TEST_F(SettingsPanelsTest, BehaviourPanelTogglesAndWholeNumberSliders) {
  auto *panel = openPanel<ReaderBehaviorPanel>(false);
  ASSERT_NE(panel, nullptr);
  const QList<SettingsToggleRow *> toggles = panel->toggles();
  ASSERT_EQ(toggles.size(), 5);
  EXPECT_EQ(toggles[0]->title(), "위/아래 탭으로 화면 넘기기");
  const bool defaults[] = {false, true, true, false, true};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(toggles[i]->toggle()->isChecked(), defaults[i]) << i;

  // One click each, so every setting must come out as the opposite of its entry in defaults.
  for (SettingsToggleRow *row : toggles)
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
  const ReaderSettings s = stored();
  EXPECT_TRUE(s.tapZoneTurn);
  EXPECT_FALSE(s.longPressHighlight);
  EXPECT_FALSE(s.longPressDictionary);
  EXPECT_TRUE(s.autoNextEpisode);
  EXPECT_FALSE(s.gamepadInput);

  const QList<SettingsSliderRow *> sliders = panel->sliders();
  ASSERT_EQ(sliders.size(), 2);
  EXPECT_EQ(sliders[0]->valueText(), "3");
  EXPECT_EQ(sliders[1]->valueText(), "4");
  QSlider *wheel = sliders[0]->slider();
  // Both scales start at 1, so the value is the step plus one: step 0 stores 1, and step 5 of the
  // key speed stores 6.
  drag(wheel, wheel->maximum());
  EXPECT_EQ(stored().wheelScrollLines, 10);
  drag(wheel, 0);
  EXPECT_EQ(stored().wheelScrollLines, 1);
  drag(sliders[1]->slider(), 5);
  EXPECT_EQ(stored().keyScrollSpeed, 6);
  EXPECT_EQ(sliders[1]->valueText(), "6");
}

} // namespace
} // namespace parvel
