#include "data/ocr/ocr_provider.h"

namespace parvel {

QString cutAnswerText(const QString &text) {
  constexpr qsizetype kMax = 300;
  if (text.size() <= kMax)
    return text;
  qsizetype n = kMax;
  if (text.at(n - 1).isHighSurrogate())
    --n; // never cut a pair in two
  return text.left(n) + QChar(0x2026);
}

} // namespace parvel
