/*
 * Checks the free functions behind the settings controls: the mapping between a slider's value and
 * its step, hex colour text in both directions, and the contrast ratio of two colours. The slider
 * checks go forward and back over a whole scale, so a value read from a step must find that step
 * again. No widget or fixture is needed.
 */
#include "application/reader/settings_controls.h"

#include <gtest/gtest.h>

namespace parvel {
namespace {

TEST(SettingsControls, SliderStepsClampAndRound) {
  struct Case {
    SliderSpec spec;
    double value;
    int step;
  };
  // 21 on the scale from 8 to 48 in 20 steps is (21 - 8) / 2 = 6.5, and a half goes up to 7.
  const Case cases[] = {
      {{12, 32, 20}, 17, 5},      {{12, 32, 20}, 40, 20}, {{12, 32, 20}, 3, 0},
      {{1.2, 2.4, 24}, 1.75, 11}, {{8, 48, 20}, 21, 7}, // between two steps: the nearer one
      {{0, 4, 4}, 1, 1},          {{1, 10, 9}, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sliderStep(c.spec, c.value), c.step) << c.value;

  // 24 steps over a span of 1.2 are 0.05 each, so step 11 is 1.2 + 0.55 = 1.75, rounded to two
  // decimals.
  const SliderSpec line{1.2, 2.4, 24};
  for (int i = 0; i <= 24; ++i) {
    const double v = sliderStepValue(line, i);
    EXPECT_EQ(v, std::round((1.2 + 0.05 * i) * 100) / 100) << i;
    EXPECT_EQ(sliderStep(line, v), i);
  }
  EXPECT_EQ(sliderStepValue(line, 11), 1.75);
  EXPECT_EQ(sliderStepValue(SliderSpec{8, 48, 20}, 30), 48);
  EXPECT_EQ(sliderStepValue(SliderSpec{8, 48, 20}, -1), 8);
}

TEST(SettingsControls, HexTextAndEntry) {
  EXPECT_EQ(colorHex(0xFF5B4636), "#5B4636");
  EXPECT_EQ(colorHex(0x00000A0B), "#000A0B");
  struct Case {
    const char *text;
    std::optional<QRgb> color;
  };
  // A "#" is dropped wherever it stands; then three digits are doubled, six are kept and other
  // lengths give no colour.
  const Case cases[] = {
      {"#5b4636", 0xFF5B4636}, {"5B4636", 0xFF5B4636},   {" #abc ", 0xFFAABBCC},
      {"##a#bc", 0xFFAABBCC},  {"#12345", std::nullopt}, {"#1234567", std::nullopt},
      {"", std::nullopt},      {"#ggg", std::nullopt},   {"#000000", 0xFF000000},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parseColorHex(QString::fromUtf8(c.text)), c.color) << c.text;
}

TEST(SettingsControls, ContrastRatio) {
  EXPECT_NEAR(contrastRatio(0xFFFFFFFF, 0xFF000000), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(0xFF000000, 0xFFFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(0xFF777777, 0xFF777777), 1.0, 1e-9);
  // Alpha plays no part.
  EXPECT_NEAR(contrastRatio(0x00FFFFFF, 0xFF000000), 21.0, 1e-9);
  EXPECT_LT(contrastRatio(0xFFDCDCDC, 0xFFB8B8B8), 3.0);
  EXPECT_GT(contrastRatio(0xFFFFFDF5, 0xFF2B2B2B), 3.0);
}

} // namespace
} // namespace parvel
