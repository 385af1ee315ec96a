#pragma once

#include <QString>
#include <QStringView>

namespace parvel::text {

// The ECMAScript "\s" class written out for QRegularExpression (which would
// otherwise leave out U+FEFF and use its own notion of space).
inline constexpr const char16_t *kSpaceClass =
    u"[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]";
inline constexpr const char16_t *kSpaceChars =
    u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
// ECMAScript "." (any code unit but a line terminator).
inline constexpr const char16_t *kDotClass = u"[^\\n\\r\\x{2028}\\x{2029}]";

// ECMAScript white space and line terminators (the "\s" set).
constexpr bool isEcmaSpace(char16_t c) {
  switch (c) {
  case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
  case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

// Unicode White_Space plus U+FEFF.
constexpr bool isTrimSpace(char16_t c) { return isEcmaSpace(c) || c == 0x85; }

QString trim(QStringView s);
QStringView trimmedView(QStringView s);

// Lower-cases code point by code point with the simple mapping, so the result
// has exactly the length of the input and offsets carry over.
QString lowerSimple(QStringView s);

// lowerSimple of every single BMP code unit (65,536 entries; surrogates map to
// themselves). Built once, immutable.
const char16_t *lowerSimpleTable();

} // namespace parvel::text
