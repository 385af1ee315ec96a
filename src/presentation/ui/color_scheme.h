#pragma once
// The application's look: a Material-3-style colour scheme computed from one
// seed colour, applied to every widget as a palette plus one style sheet.

#include <QColor>
#include <QPalette>
#include <QString>

namespace parvel {

// The colours of one hue and chroma at every tone; tone is CIE L* (0 black,
// 100 white), so equal tones of different hues are equally light.
class TonalPalette {
public:
  TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
  static TonalPalette fromColor(const QColor &color);
  // The most colourful colour of this hue at the tone that sRGB can show.
  QColor tone(double tone) const;
  double hue() const { return hue_; }
  double chroma() const { return chroma_; }

private:
  double hue_;
  double chroma_;
};

struct ColorScheme {
  bool dark = false;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
  QColor surfaceContainerLow, surfaceContainer, surfaceContainerHigh;
  QColor outline, outlineVariant;
  QColor inverseSurface, onInverseSurface, inversePrimary;
  QColor scrim;

  static ColorScheme fromSeed(const QColor &seed, bool dark);
  // Every colour t of the way from a to b (a theme change animates through these).
  static ColorScheme lerp(const ColorScheme &a, const ColorScheme &b, double t);
};

// Material indigo, the application's seed.
inline const QColor kSeedColor = QColor(0x3F, 0x51, 0xB5);

QPalette paletteFor(const ColorScheme &scheme);
QString styleSheetFor(const ColorScheme &scheme);

// Puts the scheme on the whole application (Fusion style, palette, style sheet).
void applyColorScheme(const ColorScheme &scheme);
// The scheme in force, as the last applyColorScheme left it.
const ColorScheme &currentColorScheme();

} // namespace parvel
