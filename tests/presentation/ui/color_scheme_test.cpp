/*
 * Measures the generated colours with its own luminance, contrast and lightness formulas, so the
 * palette is not judged by the code that made it. The tests go from single tones to the roles of
 * both schemes and then to the palette and style sheet applied to the application.
 */
#include "presentation/ui/color_scheme.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace parvel;

namespace {

double luminance(const QColor &c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double contrast(const QColor &a, const QColor &b) {
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of arguments does not matter. Equal colours give
  // 1, black and white 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// Lightness from 0 to 100: a luminance of 1 gives 116 - 16 = 100. Very dark colours take the
// linear branch.
double lstar(const QColor &c) {
  const double y = luminance(c);
  return y > 216.0 / 24389.0 ? 116 * std::cbrt(y) - 16 : 24389.0 / 27.0 * y;
}

TEST(TonalPalette, ToneIsLightnessAndTheHueIsKept) {
  const TonalPalette p = TonalPalette::fromColor(kSeedColor);
  EXPECT_EQ(p.tone(0).rgb(), qRgb(0, 0, 0));
  EXPECT_EQ(p.tone(100).rgb(), qRgb(255, 255, 255));
  // The tolerance leaves room for rounding to 8-bit channels.
  for (double t : {10.0, 20.0, 40.0, 50.0, 80.0, 90.0, 99.0})
    EXPECT_NEAR(lstar(p.tone(t)), t, 0.6) << t;
  // Indigo stays blue-violet at every tone.
  for (double t : {30.0, 50.0, 70.0}) {
    // Qt reports a hue of -1 for a grey, which becomes -360 here and fails the lower bound.
    const float hue = p.tone(t).hslHueF() * 360;
    EXPECT_GT(hue, 215) << t;
    EXPECT_LT(hue, 260) << t;
  }
}

TEST(ColorScheme, RolesAreReadableInLightAndDark) {
  for (bool dark : {false, true}) {
    const ColorScheme c = ColorScheme::fromSeed(kSeedColor, dark);
    EXPECT_EQ(c.dark, dark);
    const std::pair<QColor, QColor> pairs[] = {
        {c.primary, c.onPrimary},
        {c.primaryContainer, c.onPrimaryContainer},
        {c.surface, c.onSurface},
        {c.surface, c.onSurfaceVariant},
        {c.error, c.onError},
        {c.inverseSurface, c.onInverseSurface},
        {c.secondaryContainer, c.onSecondaryContainer},
    };
    for (const auto &[bg, fg] : pairs)
      EXPECT_GE(contrast(bg, fg), 4.5)
          << (dark ? "dark " : "light ") << bg.name().toStdString() << " / " << fg.name().toStdString();
    EXPECT_EQ(lstar(c.surface) > 50, !dark);
  }
  EXPECT_NEAR(lstar(ColorScheme::fromSeed(kSeedColor, false).primary), 40, 0.6);
  EXPECT_NEAR(lstar(ColorScheme::fromSeed(kSeedColor, true).primary), 80, 0.6);
}

TEST(ColorScheme, AppliedAsPaletteAndStyleSheet) {
  const ColorScheme dark = ColorScheme::fromSeed(kSeedColor, true);
  applyColorScheme(dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark.surface);
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), dark.primary);
  const QString sheet = qApp->styleSheet();
  EXPECT_TRUE(sheet.contains("QPushButton[role=\"filled\"] { color: " + dark.onPrimary.name() +
                             "; background: " + dark.primary.name()));
  EXPECT_FALSE(sheet.contains('%')) << "every placeholder filled";
  EXPECT_TRUE(currentColorScheme().dark);
  // Palette and style sheet belong to the whole application, so later tests get the light scheme
  // back.
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

} // namespace
