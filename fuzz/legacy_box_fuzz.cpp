// Feeds arbitrary bytes to the legacy box decoder: it must either decode them
// or throw FormatError, never crash, hang or allocate without bound.
#include "core/util/errors.h"
#include "data/local/legacy_box_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    const parvel::LegacyBoxParse p =
        parvel::parseLegacyBox(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (p.validLength < 0 || p.validLength > qint64(size))
      __builtin_trap();
  } catch (const parvel::FormatError &) {
  }
  return 0;
}
