// The ZIP reader over arbitrary bytes: listing, extraction of what is listed,
// streaming, page lists and identities. Extracted data must have passed its checks.
#include "core/archive/zip_reader.h"
#include "core/archive/page_list.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

using namespace parvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  QBuffer device(&bytes);
  device.open(QIODevice::ReadOnly);
  ZipIndex index;
  try {
    index = ZipIndex::read(device);
  } catch (const std::exception &) {
    return 0;
  }
  int extracted = 0;
  for (const ZipEntryInfo &e : index.entries) {
    if (++extracted > 64)
      break;
    bool whole = false;
    QByteArray out;
    try {
      out = extractZipEntry(device, e, 1 << 20);
      if (quint64(out.size()) != e.size || crc32Bytes(out) != e.crc32)
        std::abort();
      whole = true;
    } catch (const std::exception &) {
    }
    // Streaming accepts exactly what whole extraction accepts, with the same bytes.
    if (e.size <= (1 << 20)) {
      QByteArray streamed;
      bool ok = false;
      try {
        streamZipEntry(device, e, [&](QByteArrayView chunk) { streamed += chunk; });
        ok = true;
      } catch (const std::exception &) {
      }
      if (ok != whole || (ok && streamed != out))
        std::abort();
    }
  }
  const QList<ZipEntryInfo> pages = buildPageList(index.entries);
  if (pages.size() > index.entries.size() || archiveContentHash(index.entries).size() != 64)
    std::abort();
  return 0;
}
