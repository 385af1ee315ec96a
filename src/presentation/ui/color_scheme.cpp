/*
 * Computes a colour scheme from one seed colour and puts it on the application. The seed is taken
 * apart into hue, chroma and lightness; TonalPalette keeps the first two and turns a requested
 * tone back into an sRGB colour, and fromSeed picks one tone per role for light or dark.
 * paletteFor and styleSheetFor translate the finished scheme for Qt, and applyColorScheme installs
 * both and stores the scheme in g_current, which currentColorScheme returns. lerp mixes two
 * finished schemes without going back to the seed.
 */
#include "presentation/ui/color_scheme.h"

#include "presentation/ui/app_style.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>
#include <utility>

namespace parvel {

namespace {

// CIE L*a*b* over sRGB with the D65 white: tone is L*, hue and chroma are
// those of LCh(ab).
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
constexpr double kPi = 3.14159265358979323846;

// Undoes the sRGB transfer curve for a channel from 0 to 1: a straight line near black, a power
// curve above it. An encoded 0.5 becomes about 0.214. The matrices below hold for linear values
// only.
double toLinear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The inverse of toLinear, with the threshold given on the linear side: 0.04045 / 12.92 is about
// 0.0031308.
double fromLinear(double c) {
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}
// A cube root with a straight line near zero, where the root would be too steep. For white t is 1
// and the result 1, so L* is 116 - 16 = 100; for black it is 16 / 116, so L* is 0.
double labF(double t) {
  return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116;
}
// The inverse of labF. It cubes f first, so both directions switch branches at the same t.
double labFInv(double f) {
  return f * f * f > 216.0 / 24389.0 ? f * f * f : (116 * f - 16) / (24389.0 / 27.0);
}

// Lightness from 0 to 100, chroma from 0 up, hue in degrees.
struct Lch {
  double l, c, h;
};

// Goes from sRGB through linear RGB and XYZ to Lab, then to polar form. For a grey, A and B are
// close to 0, so its hue comes from rounding and means nothing.
Lch lchOf(const QColor &color) {
  const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
  const double L = 116 * fy - 16, A = 500 * (fx - fy), B = 200 * (fy - fz);
  // atan2 gives -180 to 180 degrees; negative angles are moved up a turn, so -60 becomes 300.
  double h = std::atan2(B, A) * 180 / kPi;
  if (h < 0)
    h += 360;
  return {L, std::hypot(A, B), h};
}

// The linear RGB of an LCh colour; false when sRGB cannot show it.
bool rgbOf(const Lch &lch, double rgb[3]) {
  // Runs the steps of lchOf backwards. rgb is filled in even when the result is false, and can
  // then hold values outside 0 to 1.
  const double hr = lch.h * kPi / 180;
  const double fy = (lch.l + 16) / 116;
  const double fx = fy + lch.c * std::cos(hr) / 500;
  const double fz = fy - lch.c * std::sin(hr) / 200;
  const double x = kWhiteX * labFInv(fx), y = kWhiteY * labFInv(fy), z = kWhiteZ * labFInv(fz);
  rgb[0] = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  rgb[1] = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  rgb[2] = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  // The rounded matrix constants can put a colour on the edge of the range, such as white,
  // slightly outside it. Without the tolerance tone would needlessly search for a lower chroma.
  constexpr double eps = 1e-6;
  return std::all_of(rgb, rgb + 3, [](double v) { return v >= -eps && v <= 1 + eps; });
}

// The inner clamp takes up the tolerance rgbOf allows, the outer one the rounding of the transfer
// curve, so QColor gets channels from 0 to 1.
QColor fromRgb(const double rgb[3]) {
  auto ch = [](double v) { return std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
  return QColor::fromRgbF(float(ch(rgb[0])), float(ch(rgb[1])), float(ch(rgb[2])));
}

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

// The colour of `over` laid on `base` at the given opacity: the state layers
// of hovered and pressed controls.
QColor blend(const QColor &base, const QColor &over, double opacity) {
  // At opacity 0.08 a channel of 0.5 under one of 1.0 becomes 0.5 + 0.5 * 0.08 = 0.54. The result
  // is opaque, whatever alpha the inputs had.
  auto mix = [&](double a, double b) { return a + (b - a) * opacity; };
  return QColor::fromRgbF(float(mix(base.redF(), over.redF())), float(mix(base.greenF(), over.greenF())),
                          float(mix(base.blueF(), over.blueF())));
}

// Writes a colour for a style sheet. The short hex form has no alpha, so a translucent colour is
// written as rgba with its alpha to two decimals, such as 0.38.
QString css(const QColor &c) {
  return c.alpha() == 255 ? c.name(QColor::HexRgb)
                          : QStringLiteral("rgba(%1,%2,%3,%4)")
                                .arg(c.red())
                                .arg(c.green())
                                .arg(c.blue())
                                .arg(c.alphaF(), 0, 'f', 2);
}

// Starts as the light scheme of the default seed, so currentColorScheme returns usable colours
// before the first applyColorScheme.
ColorScheme g_current = ColorScheme::fromSeed(kSeedColor, false);

} // namespace

// Drops the colour's lightness; each call of tone supplies its own.
TonalPalette TonalPalette::fromColor(const QColor &color) {
  const Lch lch = lchOf(color);
  return {lch.h, lch.c};
}

QColor TonalPalette::tone(double tone) const {
  tone = std::clamp(tone, 0.0, 100.0);
  double rgb[3];
  if (rgbOf({tone, chroma_, hue_}, rgb))
    return fromRgb(rgb);
  // Keep tone and hue; give up chroma until the colour fits.
  double lo = 0, hi = chroma_;
  // Halves the range of chroma each round: lo is one that fits, starting from grey, and hi one
  // that does not. After 24 rounds a range of 48 is down to about 0.000003, far below one step of
  // an 8-bit channel.
  for (int i = 0; i < 24; ++i) {
    const double mid = (lo + hi) / 2;
    (rgbOf({tone, mid, hue_}, rgb) ? lo : hi) = mid;
  }
  // rgb still holds the last mid tried, which may be one that did not fit, so it is computed again
  // for lo.
  rgbOf({tone, lo, hue_}, rgb);
  return fromRgb(rgb);
}

// Builds all roles from six palettes, five of which take their hue from the seed. Light and dark
// use the same palettes and differ only in the tones picked.
ColorScheme ColorScheme::fromSeed(const QColor &seed, bool dark) {
  const TonalPalette s = TonalPalette::fromColor(seed);
  // The tonal-spot roles: the seed's hue carries the accents, near-greys the surfaces.
  const TonalPalette p(s.hue(), std::max(s.chroma(), 48.0));
  const TonalPalette sec(s.hue(), 16);
  // A third accent 60 degrees further round the hue circle; fmod wraps it, so a seed hue of 330
  // gives 30.
  const TonalPalette ter(std::fmod(s.hue() + 60, 360), 24);
  const TonalPalette n(s.hue(), 4);
  const TonalPalette nv(s.hue(), 8);
  // Fixed hue and chroma, so errors stay red whatever the seed is.
  const TonalPalette e(25, 84);

  ColorScheme c;
  c.dark = dark;
  // Fills the four colours of one accent. A colour and the one drawn on it lie at least 60 tones
  // apart, 40 against 100 in light and 80 against 20 in dark, which keeps text readable for any
  // hue; keep that distance when changing a tone.
  auto roles = [](const TonalPalette &pal, bool dark, QColor &main, QColor &on, QColor &container,
                  QColor &onContainer) {
    main = pal.tone(dark ? 80 : 40);
    on = pal.tone(dark ? 20 : 100);
    container = pal.tone(dark ? 30 : 90);
    onContainer = pal.tone(dark ? 90 : 10);
  };
  roles(p, dark, c.primary, c.onPrimary, c.primaryContainer, c.onPrimaryContainer);
  roles(sec, dark, c.secondary, c.onSecondary, c.secondaryContainer, c.onSecondaryContainer);
  roles(ter, dark, c.tertiary, c.onTertiary, c.tertiaryContainer, c.onTertiaryContainer);
  roles(e, dark, c.error, c.onError, c.errorContainer, c.onErrorContainer);
  // The surfaces step away from the background as they rise: in light from 98 down to 92, in dark
  // from 6 up to 17.
  c.surface = n.tone(dark ? 6 : 98);
  c.onSurface = n.tone(dark ? 90 : 10);
  c.surfaceVariant = nv.tone(dark ? 30 : 90);
  c.onSurfaceVariant = nv.tone(dark ? 80 : 30);
  c.surfaceContainerLow = n.tone(dark ? 10 : 96);
  c.surfaceContainer = n.tone(dark ? 12 : 94);
  c.surfaceContainerHigh = n.tone(dark ? 17 : 92);
  c.outline = nv.tone(dark ? 60 : 50);
  c.outlineVariant = nv.tone(dark ? 30 : 80);
  // Close to the opposite mode's surface colours, for parts that must stand out such as tool tips
  // and the snack bar. inversePrimary likewise takes the tone primary has in the other mode.
  c.inverseSurface = n.tone(dark ? 90 : 20);
  c.onInverseSurface = n.tone(dark ? 20 : 95);
  c.inversePrimary = p.tone(dark ? 40 : 80);
  c.scrim = QColor(0, 0, 0);
  return c;
}

ColorScheme ColorScheme::lerp(const ColorScheme &a, const ColorScheme &b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Mixes the encoded sRGB channels and alpha directly, so the steps between two schemes need not
  // keep an even tone.
  auto mix = [t](const QColor &x, const QColor &y) {
    return QColor::fromRgbF(
        float(x.redF() + (y.redF() - x.redF()) * t), float(x.greenF() + (y.greenF() - x.greenF()) * t),
        float(x.blueF() + (y.blueF() - x.blueF()) * t), float(x.alphaF() + (y.alphaF() - x.alphaF()) * t));
  };
  ColorScheme c;
  // A flag has no middle value: it changes over at the halfway point, and t = 0.5 already takes
  // b's.
  c.dark = t < 0.5 ? a.dark : b.dark;
  // Lists every colour member of ColorScheme. A member added there has to be added here as well,
  // or it stays an invalid QColor in each mixed scheme.
  QColor ColorScheme::*const roles[] = {
      &ColorScheme::primary,
      &ColorScheme::onPrimary,
      &ColorScheme::primaryContainer,
      &ColorScheme::onPrimaryContainer,
      &ColorScheme::secondary,
      &ColorScheme::onSecondary,
      &ColorScheme::secondaryContainer,
      &ColorScheme::onSecondaryContainer,
      &ColorScheme::tertiary,
      &ColorScheme::onTertiary,
      &ColorScheme::tertiaryContainer,
      &ColorScheme::onTertiaryContainer,
      &ColorScheme::error,
      &ColorScheme::onError,
      &ColorScheme::errorContainer,
      &ColorScheme::onErrorContainer,
      &ColorScheme::surface,
      &ColorScheme::onSurface,
      &ColorScheme::surfaceVariant,
      &ColorScheme::onSurfaceVariant,
      &ColorScheme::surfaceContainerLow,
      &ColorScheme::surfaceContainer,
      &ColorScheme::surfaceContainerHigh,
      &ColorScheme::outline,
      &ColorScheme::outlineVariant,
      &ColorScheme::inverseSurface,
      &ColorScheme::onInverseSurface,
      &ColorScheme::inversePrimary,
      &ColorScheme::scrim,
  };
  for (QColor ColorScheme::*role : roles)
    c.*role = mix(a.*role, b.*role);
  return c;
}

QPalette paletteFor(const ColorScheme &c) {
  QPalette pal;
  // Inactive gets the active colours, so a window does not change its look when it loses the
  // focus.
  auto set = [&pal](QPalette::ColorRole role, const QColor &active, const QColor &disabled) {
    pal.setColor(QPalette::Active, role, active);
    pal.setColor(QPalette::Inactive, role, active);
    pal.setColor(QPalette::Disabled, role, disabled);
  };
  // Kept translucent instead of being blended, so disabled text lets whatever background it lies
  // on show through.
  const QColor faded = withAlpha(c.onSurface, 0.38);
  set(QPalette::Window, c.surface, c.surface);
  set(QPalette::WindowText, c.onSurface, faded);
  set(QPalette::Base, c.surfaceContainerLow, c.surface);
  set(QPalette::AlternateBase, c.surfaceContainer, c.surface);
  set(QPalette::Text, c.onSurface, faded);
  set(QPalette::PlaceholderText, c.onSurfaceVariant, faded);
  set(QPalette::Button, c.surfaceContainerHigh, withAlpha(c.onSurface, 0.12));
  set(QPalette::ButtonText, c.primary, faded);
  set(QPalette::BrightText, c.error, c.error);
  set(QPalette::Highlight, c.primary, withAlpha(c.onSurface, 0.12));
  set(QPalette::HighlightedText, c.onPrimary, faded);
  set(QPalette::Link, c.primary, faded);
  set(QPalette::LinkVisited, c.tertiary, faded);
  set(QPalette::ToolTipBase, c.inverseSurface, c.inverseSurface);
  set(QPalette::ToolTipText, c.onInverseSurface, c.onInverseSurface);
  set(QPalette::Light, c.surfaceContainerHigh, c.surfaceContainerHigh);
  set(QPalette::Midlight, c.surfaceContainer, c.surfaceContainer);
  set(QPalette::Mid, c.outlineVariant, c.outlineVariant);
  set(QPalette::Dark, c.outline, c.outline);
  set(QPalette::Shadow, c.scrim, c.scrim);
  return pal;
}

QString styleSheetFor(const ColorScheme &c) {
  // Filled buttons need an opaque mix, because their hover rule replaces the primary background.
  // The tints below keep their alpha, as they go over buttons and menu items that show what is
  // behind them.
  const QString hoverOnPrimary = css(blend(c.primary, c.onPrimary, 0.08));
  const QString pressedOnPrimary = css(blend(c.primary, c.onPrimary, 0.12));
  const QString hoverTint = css(withAlpha(c.primary, 0.08));
  const QString pressedTint = css(withAlpha(c.primary, 0.12));
  const QString disabled = css(withAlpha(c.onSurface, 0.38));
  const QString disabledFill = css(withAlpha(c.onSurface, 0.12));
  // Focus must not move the layout, so each thicker border is taken out of padding or margin. A
  // plain button has 1 + 7 above its text and 2 + 6 with focus; a filled one has margin 2 +
  // padding 5, then border 2 + padding 5. The replacements at the end run in order, and a name
  // that begins with another must come before it: if %onSurface went first, %onSurfaceVariant
  // would become a colour followed by "Variant". The same holds for %container, %outline and
  // %disabled.
  return QStringLiteral(R"(
QWidget { color: %onSurface; }
QMainWindow, QDialog, QStackedWidget { background: %surface; }
QDialog { background: %containerHigh; }
QLabel[role="title"] { font-size: 20px; font-weight: 600; }
QLabel[role="muted"] { color: %onSurfaceVariant; }
QPushButton { color: %primary; background: transparent; border: 1px solid %outline; border-radius: 18px;
  padding: 7px 20px; min-height: 22px; }
QPushButton:hover { background: %hoverTint; }
QPushButton:pressed { background: %pressedTint; }
QPushButton:disabled { color: %disabled; border-color: %disabledFill; }
QPushButton[role="text"] { border: none; padding: 7px 12px; }
QPushButton[role="filled"] { color: %onPrimary; background: %primary; border: none; margin: 2px;
  padding: 5px 18px; }
QPushButton[role="filled"]:hover { background: %hoverOnPrimary; }
QPushButton[role="filled"]:pressed { background: %pressedOnPrimary; }
QPushButton[role="filled"]:disabled { color: %disabled; background: %disabledFill; }
QPushButton:checked, QPushButton[role="filled"]:checked { color: %onSecondaryContainer;
  background: %secondaryContainer; border-color: %secondaryContainer; font-weight: 600; }
QPushButton:checked:hover { background: %checkedHover; }
QPushButton:focus { outline: none; border: 2px solid %primary; padding: 6px 19px; }
QPushButton[role="text"]:focus { border: 2px solid %primary; padding: 5px 10px; }
QPushButton[role="filled"]:focus, QPushButton[role="filled"]:checked:focus { margin: 0;
  border: 2px solid %onSurface; padding: 5px 18px; }
QToolButton:checked { color: %onSecondaryContainer; background: %secondaryContainer; border-radius: 8px; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox { background: %containerLow; color: %onSurface;
  border: 1px solid %outline; border-radius: 4px; padding: 6px 8px; selection-background-color: %primary;
  selection-color: %onPrimary; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
  border: 2px solid %primary; padding: 5px 7px; }
QMenu { background: %container; color: %onSurface; border: none; padding: 6px 0; }
QMenu::item { padding: 8px 24px; }
QMenu::item:selected { background: %hoverTint; }
QMenu::separator { height: 1px; background: %outlineVariant; margin: 6px 0; }
QToolTip { background: %inverseSurface; color: %onInverseSurface; border: none; padding: 4px 8px; }
QScrollBar:vertical { background: transparent; width: 10px; }
QScrollBar::handle:vertical { background: %outlineVariant; border-radius: 4px; min-height: 32px; margin: 1px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
#snackBar { background: %inverseSurface; border-radius: 4px; }
#snackBar QLabel { color: %onInverseSurface; }
#sheetPanel { background: %containerLow; border-top-left-radius: 28px; border-top-right-radius: 28px; }
#sheetHandle { background: %onSurfaceVariant; border-radius: 2px; }
)")
      .replace(QStringLiteral("%inversePrimary"), css(c.inversePrimary))
      .replace(QStringLiteral("%onSecondaryContainer"), css(c.onSecondaryContainer))
      .replace(QStringLiteral("%secondaryContainer"), css(c.secondaryContainer))
      .replace(QStringLiteral("%checkedHover"),
               css(blend(c.secondaryContainer, c.onSecondaryContainer, 0.08)))
      .replace(QStringLiteral("%onSurfaceVariant"), css(c.onSurfaceVariant))
      .replace(QStringLiteral("%onSurface"), css(c.onSurface))
      .replace(QStringLiteral("%surface"), css(c.surface))
      .replace(QStringLiteral("%containerHigh"), css(c.surfaceContainerHigh))
      .replace(QStringLiteral("%containerLow"), css(c.surfaceContainerLow))
      .replace(QStringLiteral("%container"), css(c.surfaceContainer))
      .replace(QStringLiteral("%hoverOnPrimary"), hoverOnPrimary)
      .replace(QStringLiteral("%pressedOnPrimary"), pressedOnPrimary)
      .replace(QStringLiteral("%onPrimary"), css(c.onPrimary))
      .replace(QStringLiteral("%primary"), css(c.primary))
      .replace(QStringLiteral("%outlineVariant"), css(c.outlineVariant))
      .replace(QStringLiteral("%outline"), css(c.outline))
      .replace(QStringLiteral("%hoverTint"), hoverTint)
      .replace(QStringLiteral("%pressedTint"), pressedTint)
      .replace(QStringLiteral("%disabledFill"), disabledFill)
      .replace(QStringLiteral("%disabled"), disabled)
      .replace(QStringLiteral("%onInverseSurface"), css(c.onInverseSurface))
      .replace(QStringLiteral("%inverseSurface"), css(c.inverseSurface));
}

// Needs a live QApplication. g_current is set last, so code that runs during the palette and style
// sheet changes and asks currentColorScheme still gets the previous scheme.
void applyColorScheme(const ColorScheme &scheme) {
  // Fusion draws from the palette alone, so every platform looks the same.
  static bool fusion = false;
  // exchange returns the old flag and sets it, so the style is installed on the first call only;
  // QApplication takes ownership of it.
  if (!std::exchange(fusion, true))
    QApplication::setStyle(new AppStyle);
  QApplication::setPalette(paletteFor(scheme));
  qApp->setStyleSheet(styleSheetFor(scheme));
  g_current = scheme;
}

// The reference is to the one stored scheme, which the next applyColorScheme overwrites. Take a
// copy to keep the old colours, for instance as the start of a lerp.
const ColorScheme &currentColorScheme() {
  return g_current;
}

} // namespace parvel
