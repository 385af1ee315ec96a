/*
 * Builds one small archive per test entry, sound or damaged, and runs both the whole-entry
 * extraction and the streaming one on it. Each run is boiled down to a single string, so results
 * and refusals are compared alike, down to the error text. The streaming side joins its chunks
 * again and records the longest, which must stay within 1 MiB even for an entry that is refused in
 * the end.
 */
#include "core/archive/zip_reader.h"
#include "support/zip_builder.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixture;

namespace {

// Two runs agree only if size and SHA-256 both match, or if the same kind of error carries the
// same message.
QString outcome(const std::function<QByteArray()> &f) {
  try {
    const QByteArray data = f();
    return QStringLiteral("ok %1 %2")
        .arg(data.size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
  } catch (const FormatError &e) {
    return QStringLiteral("format: ") + e.message();
  } catch (const std::exception &e) {
    return QStringLiteral("other: ") + QString::fromUtf8(e.what());
  }
}

// The i / 97 term shifts the phase every 97 bytes, so the letters do not simply repeat every 26:
// byte 97 is 's', not 'r'.
QByteArray pattern(int n) {
  QByteArray b;
  for (int i = 0; i < n; ++i)
    b.append(char('a' + (i * 31 + i / 97) % 26));
  return b;
}

} // namespace

// Streaming must accept and refuse exactly what whole-entry extraction does,
// and hand over the same bytes in bounded chunks.
TEST(ZipStream, AgreesWithWholeEntryExtraction) {
  const QByteArray big = pattern(3 << 20);
  const QByteArray payload = pattern(5000);
  const QList<ZipFixtureEntry> entries = {
      {.name = "stored", .data = "hello", .method = 0},
      {.name = "empty", .data = "", .method = 0},
      {.name = "big", .data = big, .method = 8},
      {.name = "bigStored", .data = big, .method = 0},
      {.name = "descriptor", .data = payload, .method = 8, .dataDescriptor = true},
      {.name = "method12", .data = "raw", .method = 12},
      {.name = "crcLie", .data = payload, .method = 8, .crc = 1234},
      {.name = "sizeAbove", .data = payload, .method = 8, .size = 4999},
      {.name = "sizeBelow", .data = payload, .method = 8, .size = 5001},
      {.name = "storedSizesDisagree", .data = "abc", .method = 0, .size = 2},
      {.name = "cutShort", .data = payload, .method = 8, .compressed = rawDeflate(payload).left(40)},
      {.name = "garbage", .data = payload, .method = 8, .compressed = QByteArray(64, '\xFF')},
      {.name = "badOffset", .data = "x", .method = 0, .localHeaderOffset = 1},
  };
  int accepted = 0;
  for (const ZipFixtureEntry &entry : entries) {
    const QByteArray zip = ZipBuilder().stored("pad", "padding").add(entry).build();
    QBuffer buf;
    buf.setData(zip);
    buf.open(QIODevice::ReadOnly);
    // Index 0 is the padding entry, so the entry under test does not start at offset 0.
    const ZipEntryInfo e = ZipIndex::read(buf).entries[1];
    const QString whole = outcome([&] { return extractZipEntry(buf, e); });
    // Lives outside the lambda, so chunks handed over before an exception count too.
    qsizetype largest = 0;
    const QString streamed = outcome([&] {
      QByteArray got;
      streamZipEntry(buf, e, [&](QByteArrayView chunk) {
        largest = std::max(largest, chunk.size());
        got += chunk;
      });
      return got;
    });
    EXPECT_EQ(streamed, whole) << entry.name.constData();
    accepted += streamed.startsWith(u"ok ");
    EXPECT_LE(largest, qsizetype(1) << 20) << entry.name.constData();
  }
  EXPECT_EQ(accepted, 5); // the first five entries are sound
}
