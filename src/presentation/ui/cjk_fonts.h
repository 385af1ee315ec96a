#pragma once
// One font per East Asian script: without it the font fallback draws a Chinese
// line in two fonts, character by character (shared Han from the Korean font,
// simplified forms from another). Noto CJK has one family per script.

#include "core/i18n/tr.h"
#include "core/text/cjk_script.h"

#include <QString>

namespace parvel {

// "Noto Sans CJK KR", "… JP", "… SC", "… TC"; Korean for a text without CJK.
QString cjkFamily(CjkScript script);
// The script the UI language writes in (English: the application's Korean).
CjkScript uiScript(AppLang lang);
// Puts the family of the UI language on the application font.
void applyUiFont(AppLang lang);

} // namespace parvel
