// Feeds arbitrary bytes to the legacy box decoder: it must either decode them
// or throw FormatError, never crash, hang or allocate without bound.
#include "core/legacy/legacy_box_format.h"
#include "core/util/errors.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <zlib.h>

namespace {

// Random bytes almost never carry a valid checksum, so inputs starting with an
// odd byte are cut into bodies (a one-byte length before each) and framed
// properly; the fuzzer then reaches the key and value decoders.
QByteArray framed(const uint8_t *data, size_t size) {
  QByteArray out;
  size_t pos = 0;
  while (pos < size) {
    const size_t want = data[pos++];
    const size_t len = std::min(want, size - pos);
    QByteArray frame;
    const quint32 total = quint32(len + 8);
    for (int i = 0; i < 4; ++i)
      frame.append(char(total >> (8 * i)));
    frame.append(reinterpret_cast<const char *>(data + pos), qsizetype(len));
    const quint32 crc =
        quint32(crc32(0L, reinterpret_cast<const Bytef *>(frame.constData()), uInt(frame.size())));
    for (int i = 0; i < 4; ++i)
      frame.append(char(crc >> (8 * i)));
    out += frame;
    pos += len;
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray input = size > 0 && (data[0] & 1)
                               ? framed(data + 1, size - 1)
                               : QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
  try {
    const parvel::LegacyBoxParse p = parvel::parseLegacyBox(input);
    if (p.validLength < 0 || p.validLength > input.size())
      __builtin_trap();
  } catch (const parvel::FormatError &) {
  }
  return 0;
}
