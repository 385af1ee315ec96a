#pragma once
// The arithmetic behind the reader's settings controls: slider steps, colour
// entry and contrast. Kept free of widgets so it can be tested alone.

#include <QRgb>
#include <QString>

#include <optional>

namespace parvel {

// A slider of `divisions` equal steps from min to max.
struct SliderSpec {
  double min = 0;
  double max = 1;
  int divisions = 1;
};

// The step the slider shows for a stored value (clamped into its range).
int sliderStep(const SliderSpec &spec, double value);
// The value of a step; steps outside 0..divisions are clamped.
double sliderStepValue(const SliderSpec &spec, int step);

// "#" and the low 24 bits as six upper-case hex digits.
QString colorHex(QRgb color);
// Trimmed, every "#" removed, three digits doubled; six hex digits give an
// opaque colour, anything else none.
std::optional<QRgb> parseColorHex(const QString &text);

// WCAG 2 contrast ratio of two colours (alpha ignored), 1..21.
double contrastRatio(QRgb a, QRgb b);

} // namespace parvel
