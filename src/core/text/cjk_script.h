#pragma once
// Which East Asian writing a text is in, so it can be drawn in one font made
// for it: Korean, Japanese, Simplified and Traditional Chinese share many Han
// code points but draw them differently.

#include <QStringView>

namespace parvel {

enum class CjkScript { none, korean, japanese, simplifiedChinese, traditionalChinese };

// From the counts of Hangul, kana and Han characters: Hangul beside Han is
// Korean (with Hanja), kana beside Han is Japanese; Han alone is Chinese, told
// simplified or traditional by characters that exist in only one of the two
// forms. None when the text has neither Hangul, kana nor Han.
CjkScript dominantCjkScript(QStringView text);

// The same over a few evenly spread windows of a long text (front matter is
// often Latin), reading at most windows × windowSize units.
CjkScript dominantCjkScriptOfBook(QStringView text, qsizetype windows = 4, qsizetype windowSize = 16384);

} // namespace parvel
