#pragma once

#include "application/reader/line_segments.h"

#include <QtGlobal>

namespace parvel {

// What the reader is shown and moved with: the text settings it reads and
// the colours of its theme.
struct ReaderLook {
  enum class Theme { light, dark, sepia, amoledBlack, custom };

  double fontSize = 17.0;
  int fontWeight = 400;
  double lineHeight = 1.75;
  double paragraphSpacing = 6.0;
  double horizontalMargin = 20.0;
  bool justify = false;
  int wheelScrollLines = 3;
  int keyScrollSpeed = 4;
  bool gamepadInput = true;

  Theme theme = Theme::light;
  quint32 background = 0xFFFFFFFF;
  quint32 foreground = 0xFF1F1F1F;
  quint32 surface = 0xFFF4F4F6;
  quint32 accent = 0xFF5C6BC0;

  quint32 faded() const { return (foreground & 0x00FFFFFFu) | 0x8C000000u; }
  DecorationColors decorationColors() const;

  // The default settings in one of the five themes (custom with its default colours).
  static ReaderLook themed(Theme theme);
};

} // namespace parvel
