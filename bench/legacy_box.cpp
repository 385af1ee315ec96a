// Decoding a legacy box file of book records, against the CRC-32 over the
// same bytes (every frame must be checksummed, so that is the floor) and a
// memcpy of them.
#include "core/legacy/legacy_box_format.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstring>
#include <zlib.h>

using namespace parvel;

namespace {

// Appends v low byte first whatever the host's byte order, so 7 becomes 07 00 00 00.
void u32(QByteArray &out, quint32 v) {
  for (int i = 0; i < 4; ++i)
    out.append(char(v >> (8 * i)));
}

// The length counts UTF-8 bytes, not characters: "utf-8" gives 04, then 05 00 00 00, then its five
// bytes.
QByteArray text(const QByteArray &utf8) {
  QByteArray b(1, '\4');
  u32(b, quint32(utf8.size()));
  return b + utf8;
}

// Whole numbers are stored as the eight bytes of a double, low byte first, after the tag byte 1.
QByteArray integer(double d) {
  QByteArray b(1, '\1');
  quint64 bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i)
    b.append(char(bits >> (8 * i)));
  return b;
}

// A books box as the earlier version wrote it: one frame per book, each a map
// of seven fields.
QByteArray booksBox(int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i) {
    // Padding to 64 digits keeps each key unique and its length within the single byte written
    // below.
    const QByteArray hash = QByteArray::number(i).rightJustified(64, '0');
    QByteArray map(1, '\x0b');
    // This count must match the number of pair() calls below.
    u32(map, 7);
    auto pair = [&](const char *k, const QByteArray &v) { map += text(k) + v; };
    pair("hash", text(hash));
    pair("title", text("어느 소설 제" + QByteArray::number(i) + "화"));
    pair("localPath", text("C:\\Users\\reader\\Documents\\novels\\book" + QByteArray::number(i) + ".txt"));
    pair("encoding", text("utf-8"));
    pair("charCount", integer(123456 + i));
    pair("storagePath", text("users/abc/books/" + hash));
    pair("updatedAt", text("2023-01-02T03:04:05.000Z"));
    QByteArray body(1, '\1');
    body.append(char(hash.size()));
    body += hash + map;
    QByteArray frame;
    // The length covers the whole frame: the body, these four bytes and the four of the checksum.
    u32(frame, quint32(body.size() + 8));
    frame += body;
    // The checksum is taken over the length and body before its own bytes are appended.
    u32(frame, quint32(crc32(0, reinterpret_cast<const Bytef *>(frame.constData()), uInt(frame.size()))));
    out += frame;
  }
  return out;
}

void BM_ParseBooksBox(benchmark::State &state) {
  // Built before the loop, so only parsing and freeing the result are timed.
  const QByteArray data = booksBox(int(state.range(0)));
  for (auto _ : state) {
    LegacyBoxParse p = parseLegacyBox(data);
    benchmark::DoNotOptimize(p.entries.size());
  }
  state.SetBytesProcessed(state.iterations() * data.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseBooksBox)->Arg(10'000);

// One pass over the same box, stored checksums included.
void BM_Crc32Baseline(benchmark::State &state) {
  const QByteArray data = booksBox(int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32Baseline)->Arg(10'000);

void BM_MemcpyBaseline(benchmark::State &state) {
  const QByteArray data = booksBox(int(state.range(0)));
  // Allocated once, so the loop measures copying without allocation.
  QByteArray copy(data.size(), Qt::Uninitialized);
  for (auto _ : state) {
    std::memcpy(copy.data(), data.constData(), size_t(data.size()));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_MemcpyBaseline)->Arg(10'000);

} // namespace

BENCHMARK_MAIN();
