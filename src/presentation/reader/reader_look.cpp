/*
 * Supplies the colours painted behind the reader's text and the ready-made look of each theme. The
 * looks start from the header's defaults, so a theme sets only what differs, and the selection and
 * sentence tints follow whichever accent results.
 */
#include "presentation/reader/reader_look.h"

#include <cmath>

namespace parvel {

namespace {

// Opacity must lie in 0..1, as the shifted alpha is not clamped. The old alpha is dropped:
// 0xFF5C6BC0 at 0.35 gives lround(89.25) = 89 = 0x59, so 0x595C6BC0.
quint32 withOpacity(quint32 argb, double opacity) {
  const quint32 alpha = quint32(std::lround(opacity * 255.0));
  return (argb & 0x00FFFFFFu) | (alpha << 24);
}

} // namespace

DecorationColors ReaderLook::decorationColors() const {
  DecorationColors c;
  c.selection = withOpacity(accent, 0.35);
  c.sentence = withOpacity(accent, 0.28);
  // Hits don't derive from the accent; dark, amoledBlack and custom share the last colour.
  c.searchHit = theme == Theme::light ? 0x66FFD54Fu : theme == Theme::sepia ? 0x66FFB300u : 0x59FFC107u;
  return c;
}

ReaderLook ReaderLook::themed(Theme theme) {
  ReaderLook look;
  look.theme = theme;
  switch (theme) {
  case Theme::light:
    break;
  case Theme::dark:
    look.background = 0xFF17191C;
    look.foreground = 0xFFD4D6D9;
    look.surface = 0xFF23262A;
    break;
  case Theme::sepia:
    look.background = 0xFFF4ECD8;
    look.foreground = 0xFF5B4636;
    look.surface = 0xFFEADFC6;
    look.accent = 0xFF8A6D3B;
    break;
  case Theme::amoledBlack:
    look.background = 0xFF000000;
    look.foreground = 0xFFB8B8B8;
    look.surface = 0xFF141414;
    break;
  case Theme::custom:
    look.background = 0xFFFFFDF5;
    look.foreground = 0xFF2B2B2B;
    // For instance red 0xFF = 255, and 255 * 0.94 = 239.7, rounded to 0xF0.
    look.surface = 0xFFF0EEE6; // 6 % toward black
    break;
  }
  return look;
}

} // namespace parvel
