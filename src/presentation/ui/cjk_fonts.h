#pragma once
// One font per East Asian script: without it the font fallback draws a Chinese
// line in two fonts, character by character (shared Han from the Korean font,
// simplified forms from another). Noto CJK has one family per script.

#include "core/i18n/tr.h"
#include "core/text/cjk_script.h"

#include <QString>

#include <thread>

namespace parvel {

// "Noto Sans CJK KR", "… JP", "… SC", "… TC"; Korean for a text without CJK.
QString cjkFamily(CjkScript script);
// The script the UI language writes in (English: the application's Korean).
CjkScript uiScript(AppLang lang);
// Puts the family of the UI language on the application font.
void applyUiFont(AppLang lang);

// Loads fontconfig's configuration (some seventy files parsed) and its font
// caches on a thread of its own while the store opens, so that the first text
// laid out finds them ready instead of reading them on the GUI thread. Nothing
// waits for it: a first screen without text needs no font, and a text laid
// out before it is done has fontconfig load its own copy, as without it.
class FontConfigWarmUp {
public:
  FontConfigWarmUp();
  ~FontConfigWarmUp(); // joins
  FontConfigWarmUp(const FontConfigWarmUp &) = delete;
  FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

private:
  std::thread thread_;
};

} // namespace parvel
