/*
 * Converts stored values to slider steps and back, and colours to hex text and back, and compares
 * two colours. The hex text drops alpha, and parsing restores full opacity.
 */
#include "application/reader/settings_controls.h"

#include "application/settings/reader_settings.h"
#include "core/util/text_util.h"

#include <algorithm>
#include <cmath>

namespace parvel {

int sliderStep(const SliderSpec &spec, double value) {
  // The negated comparison also catches a NaN bound, and a NaN value must not reach lround.
  if (spec.divisions <= 0 || !(spec.max > spec.min) || std::isnan(value))
    return 0;
  const double clamped = std::clamp(value, spec.min, spec.max);
  // From 1.2 to 2.4 in 24 divisions, 1.75 is 0.55 / 1.2 * 24, step 11.
  const double step = (clamped - spec.min) / (spec.max - spec.min) * spec.divisions;
  return std::clamp(int(std::lround(step)), 0, spec.divisions);
}

double sliderStepValue(const SliderSpec &spec, int step) {
  if (spec.divisions <= 0)
    return spec.min;
  step = std::clamp(step, 0, spec.divisions);
  const double raw = spec.min + (spec.max - spec.min) * step / spec.divisions;
  // Drops the binary noise of the step arithmetic (1.2 + 11 * 0.05).
  return std::round(raw * 1e9) / 1e9;
}

QString colorHex(QRgb color) {
  return QStringLiteral("#") + QString::number(color & 0xFFFFFFu, 16).rightJustified(6, u'0').toUpper();
}

std::optional<QRgb> parseColorHex(const QString &text) {
  QString digits = text::trim(text);
  digits.remove(u'#');
  // "#fa0" becomes "ffaa00".
  if (digits.size() == 3) {
    QString doubled;
    for (QChar c : digits)
      doubled += QString(2, c);
    digits = doubled;
  }
  if (digits.size() != 6)
    return std::nullopt;
  // Refuses entries such as "+12abc", whose sign toUInt would accept.
  for (QChar c : digits)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
      return std::nullopt;
  bool ok = false;
  const uint value = digits.toUInt(&ok, 16);
  if (!ok)
    return std::nullopt;
  return QRgb(value | 0xFF000000u);
}

double contrastRatio(QRgb a, QRgb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  // Black and white give 1.05 / 0.05 = 21 in either order.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace parvel
