// The readers of the records the service sends, over arbitrary JSON: each
// record either reads or throws FormatError, and what was read writes back
// into a record the same reader takes again.
#include "core/util/errors.h"
#include "data/sync/remote_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

using namespace parvel;

namespace {

template <typename Read, typename Write> void roundTrip(const QJsonObject &m, Read read, Write write) {
  try {
    const auto first = read(m);
    const auto again = read(write(first));
    (void)again;
  } catch (const FormatError &) {
  }
}

void readAll(const QJsonObject &m) {
  roundTrip(m, remote::readProgress, remote::progressRecord);
  roundTrip(m, remote::readBookmark, remote::bookmarkRecord);
  roundTrip(m, remote::readHighlight, remote::highlightRecord);
  roundTrip(m, remote::readSeries, remote::seriesRecord);
  try {
    const remote::PulledBook b = remote::readBook(m);
    if (b.hash.isEmpty() && !m.value(QLatin1String("book_hash")).isString())
      std::abort();
  } catch (const FormatError &) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
  if (doc.isObject()) {
    readAll(doc.object());
  } else if (doc.isArray()) {
    for (const QJsonValue &v : doc.array())
      readAll(v.toObject());
  }
  return 0;
}
