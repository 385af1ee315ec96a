/*
 * Takes data: URLs apart: the prefix test admits the text, the first comma splits it into a header
 * of ';' parts and a payload, and a base64 part in the header picks the decoder.
 */
#include "core/epub/data_url.h"

#include "core/epub/markup_scan.h"

namespace parvel {

bool isDataUrl(QStringView ref) {
  return markup::matchAt(ref, 0, u"data:");
}

std::optional<QByteArray> dataUrlBytes(QStringView url) {
  if (!isDataUrl(url))
    return std::nullopt;
  const qsizetype comma = url.indexOf(u',');
  if (comma < 0)
    return std::nullopt;
  // 5 is the length of "data:", which holds no comma, so the header's length cannot be negative.
  const QStringView header = url.sliced(5, comma - 5);
  const QStringView data = url.sliced(comma + 1);
  bool base64 = false;
  for (QStringView part : header.split(u';'))
    base64 = base64 || markup::equalsIgnoringAsciiCase(part.trimmed(), u"base64");
  if (!base64)
    return QByteArray::fromPercentEncoding(data.toUtf8());
  QByteArray packed;
  packed.reserve(data.size());
  for (QChar c : data) {
    if (markup::isSpace(c))
      continue;
    // The cast below keeps one byte, so a wider unit would turn into an unrelated character.
    if (c.unicode() > 0x7F)
      return std::nullopt;
    packed.append(char(c.unicode()));
  }
  // Percent escapes may stand for base64 characters too ("%2B", "%3D").
  if (packed.contains('%'))
    packed = QByteArray::fromPercentEncoding(packed);
  auto decoded = QByteArray::fromBase64Encoding(packed, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    return std::nullopt;
  return std::move(*decoded);
}

} // namespace parvel
