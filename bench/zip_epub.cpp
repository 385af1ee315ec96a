// ZIP listing and extraction, XHTML extraction and the package readers, each
// beside a speed-of-light baseline of the same work (a raw directory walk, a
// raw zlib inflate, memchr), so the figures read as ratios.
#include "core/archive/zip_reader.h"
#include "core/epub/epub_package.h"
#include "core/epub/xhtml_extract.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>

using namespace parvel;

namespace {

// Low byte first, the order ZIP fields use: 0x0800 goes out as 00 08. Bits above the sixteenth are
// dropped silently, so the caller must pass a value that fits.
void put16(QByteArray &o, quint32 v) {
  o.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
// Two put16 calls, low half first, so the signature 0x04034b50 lands in the file as 50 4B 03 04,
// "PK" and two bytes.
void put32(QByteArray &o, quint32 v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

// A minimal ZIP writer: entries given as (name, stored bytes, method, size, crc).
struct RawEntry {
  // The bytes exactly as they go into the archive, so already deflated when method is 8.
  QByteArray name, stored;
  quint16 method;
  // Both describe the uncompressed data. writeZip copies them unchecked, so a wrong value here
  // ends up in both headers.
  quint32 size, crc;
};

// One pass fills two buffers: local headers with their data in out, directory records in cd. The
// directory can be appended after the loop because each record carries the offset of its local
// header. Offsets and sizes are 32-bit with no ZIP64 records, so the whole archive has to stay
// below 4 GiB.
QByteArray writeZip(const QList<RawEntry> &entries) {
  QByteArray out, cd;
  for (const RawEntry &e : entries) {
    const quint32 at = quint32(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    // Flag bit 11 marks the name as UTF-8.
    put16(out, 0x800);
    put16(out, e.method);
    // Modification time and date, two 16-bit fields written as one zero.
    put32(out, 0);
    put32(out, e.crc);
    put32(out, quint32(e.stored.size()));
    put32(out, e.size);
    put16(out, quint16(e.name.size()));
    put16(out, 0);
    out.append(e.name).append(e.stored);
    put32(cd, 0x02014b50);
    put16(cd, 20);
    put16(cd, 20);
    put16(cd, 0x800);
    put16(cd, e.method);
    put32(cd, 0);
    put32(cd, e.crc);
    put32(cd, quint32(e.stored.size()));
    put32(cd, e.size);
    put16(cd, quint16(e.name.size()));
    // The next three zeros cover five fields: extra and comment lengths, disk number and internal
    // attributes, then external attributes. With the offset after them the fixed part comes to 46
    // bytes, the step the raw walk counts on.
    put32(cd, 0);
    put32(cd, 0);
    put32(cd, 0);
    put32(cd, at);
    cd.append(e.name);
  }
  const quint32 cdAt = quint32(out.size());
  out.append(cd);
  put32(out, 0x06054b50);
  put32(out, 0);
  // The count is written twice, for this disk and for the whole archive, and is capped at what 16
  // bits hold.
  put16(out, quint16(std::min<qsizetype>(entries.size(), 0xFFFF)));
  put16(out, quint16(std::min<qsizetype>(entries.size(), 0xFFFF)));
  put32(out, quint32(cd.size()));
  put32(out, cdAt);
  // No archive comment, so the end record is exactly 22 bytes and the raw walk can find it by
  // counting back from the end of the file.
  put16(out, 0);
  return out;
}

// Negative window bits leave out the zlib header and trailer, as ZIP method 8 requires. The input
// length passes through a uInt, so data must be under 4 GiB.
QByteArray rawDeflate(const QByteArray &data, int level) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Asked after deflateInit2 because the bound depends on the stream's settings. It leaves room
  // for a single Z_FINISH call to complete, and the unused tail is cut off below.
  QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.truncate(qsizetype(zs.total_out));
  deflateEnd(&zs);
  return out;
}

// Text-like bytes that compress about as well as book pages do.
QByteArray wordSoup(qsizetype n) {
  // Sixteen words, matching the modulus in the loop: change both together.
  static const char *words[] = {"the ",  "reader ", "page ", "chapter ", "light ", "한글 ",
                                "문장 ", "and ",    "of ",   "night ",   "river ", ".\n",
                                "said ", "이야기 ", "a ",    "book "};
  // A fixed seed, so the same n gives the same bytes in each run and figures stay comparable.
  std::mt19937 rng(7);
  QByteArray out;
  // The longest word takes 10 bytes in UTF-8, so the last append overshoots n by at most 9 and the
  // buffer never has to grow.
  out.reserve(n + 16);
  while (out.size() < n)
    out.append(words[rng() % 16]);
  out.truncate(n);
  return out;
}

// Created on first use and removed at exit, so the archives built in it outlive the benchmarks
// that share them.
QTemporaryDir &tempDir() {
  static QTemporaryDir dir;
  return dir;
}

// Built on the first call and kept. The benchmarks call it ahead of their loops, so the building
// is not timed.
const QString &manyEntriesZip() {
  static const QString path = [] {
    QList<RawEntry> entries;
    const QByteArray data = "tiny";
    const quint32 crc = crc32Bytes(data);
    // Stays under the 65,535 entries the end record can count, and must agree with the 50000 in
    // both listing benchmarks' item totals. Entry 12345 is named "volume 12/page 12345.jpg".
    for (int i = 0; i < 50000; ++i)
      entries.append({QStringLiteral("volume %1/page %2.jpg")
                          .arg(i / 1000, 2, 10, QChar(u'0'))
                          .arg(i, 5, 10, QChar(u'0'))
                          .toUtf8(),
                      data, 0, quint32(data.size()), crc});
    const QString p = tempDir().filePath("many.zip");
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write(writeZip(entries));
    // Returning destroys f, which flushes and closes the file before a caller can open the path.
    return p;
  }();
  return path;
}

// The same deflate stream twice, in the file at path and in memory, so that the raw inflate needs
// no file access; size is the uncompressed length.
struct BigEntry {
  QString path;
  QByteArray compressed;
  qsizetype size = 0;
};

const BigEntry &bigEntry() {
  static const BigEntry big = [] {
    BigEntry b;
    // 200 << 20 is 209,715,200 bytes.
    const QByteArray data = wordSoup(200 << 20);
    b.size = data.size();
    b.compressed = rawDeflate(data, 6);
    b.path = tempDir().filePath("big.zip");
    QFile f(b.path);
    f.open(QIODevice::WriteOnly);
    f.write(writeZip({{"big.txt", b.compressed, 8, quint32(data.size()), crc32Bytes(data)}}));
    return b;
  }();
  return big;
}

void BM_ListZip50k(benchmark::State &state) {
  const QString &path = manyEntriesZip();
  for (auto _ : state) {
    const ZipIndex index = ZipIndex::readSync(path);
    benchmark::DoNotOptimize(index.entries.size());
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_ListZip50k)->Unit(benchmark::kMillisecond);

// Baseline: read the same directory in one go and step over its records
// without decoding anything.
void BM_ListZip50k_RawWalk(benchmark::State &state) {
  const QString &path = manyEntriesZip();
  for (auto _ : state) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray all = f.readAll();
    const char *p = all.constData();
    // Holds just for an archive without a trailing comment, as writeZip makes them.
    const char *eocd = p + all.size() - 22;
    quint32 cdAt;
    // Copied with memcpy because the field may be unaligned; read as is, so the host must be
    // little-endian.
    std::memcpy(&cdAt, eocd + 16, 4);
    qsizetype pos = cdAt, n = 0;
    // The walk ends at the end record, whose signature differs, or when fewer than 46 bytes
    // remain.
    while (pos + 46 <= all.size() && std::memcmp(p + pos, "PK\x01\x02", 4) == 0) {
      quint16 nl, xl, cl;
      std::memcpy(&nl, p + pos + 28, 2);
      std::memcpy(&xl, p + pos + 30, 2);
      std::memcpy(&cl, p + pos + 32, 2);
      // Fixed part plus name, extra field and comment: with the 24-byte names here, 46 + 24 + 0 +
      // 0 = 70 bytes a record.
      pos += 46 + nl + xl + cl;
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_ListZip50k_RawWalk)->Unit(benchmark::kMillisecond);

void BM_Extract200MB(benchmark::State &state) {
  const BigEntry &big = bigEntry();
  // The index is read once, untimed, so the loop measures extraction alone.
  const ZipEntryInfo entry = ZipIndex::readSync(big.path).entries.first();
  for (auto _ : state) {
    const QByteArray data = extractZipEntry(big.path, entry);
    benchmark::DoNotOptimize(data.constData());
  }
  state.SetBytesProcessed(state.iterations() * big.size);
}
BENCHMARK(BM_Extract200MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// Baselines: inflate the same stream from memory, no file and no checks,
// into a new buffer (as an extraction must return one) and into a buffer
// that is already mapped.
void rawInflate(const BigEntry &big, QByteArray &out) {
  // out must already have the full uncompressed size: inflate writes into it and cannot enlarge
  // it.
  z_stream zs{};
  inflateInit2(&zs, -MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(big.compressed.constData()));
  zs.avail_in = uInt(big.compressed.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = uInt(out.size());
  inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
}

void BM_Extract200MB_RawInflate(benchmark::State &state) {
  const BigEntry &big = bigEntry();
  for (auto _ : state) {
    // Allocated inside the loop on purpose, so the cost of fresh memory counts as it does for
    // extractZipEntry; uninitialized, to avoid an extra pass of zeroing.
    QByteArray out(big.size, Qt::Uninitialized);
    rawInflate(big, out);
    benchmark::DoNotOptimize(out.constData());
  }
  state.SetBytesProcessed(state.iterations() * big.size);
}
BENCHMARK(BM_Extract200MB_RawInflate)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Extract200MB_RawInflateMapped(benchmark::State &state) {
  const BigEntry &big = bigEntry();
  // Filling with zeros touches the memory before timing starts, and the loop reuses this one
  // buffer.
  QByteArray out(big.size, '\0');
  for (auto _ : state) {
    rawInflate(big, out);
    benchmark::DoNotOptimize(out.constData());
  }
  state.SetBytesProcessed(state.iterations() * big.size);
}
BENCHMARK(BM_Extract200MB_RawInflateMapped)->Unit(benchmark::kMillisecond)->Iterations(5);

// The CRC check alone over the same bytes.
void BM_Crc32_200MB(benchmark::State &state) {
  const QByteArray data = wordSoup(200 << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32Bytes(data));
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32_200MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// Adds whole sections until 10 MiB is reached, so the document runs slightly over. Each section
// has a heading, eight paragraphs whose filler grows from 300 to 391 bytes, and an image, which
// mixes tags, entities and comments with plain text.
const QByteArray &xhtmlDocument() {
  static const QByteArray doc = [] {
    QByteArray d = "<?xml version=\"1.0\"?><html><head><title>t</title><style>p{}</style></head><body>\n";
    int i = 0;
    while (d.size() < (10 << 20)) {
      d += "<h2 id=\"s" + QByteArray::number(i) + "\">Section " + QByteArray::number(i) + "</h2>\n";
      for (int k = 0; k < 8; ++k)
        d += "<p class=\"t\">" + wordSoup(300 + k * 13).replace('\n', ' ') +
             " <b>bold</b> and <i>italic</i> &amp; "
             "&#x2014; <span>span</span>&nbsp;text.</p>\n";
      d += "<p><img src=\"../Images/p" + QByteArray::number(i) + ".jpg\" alt=\"\"/></p><!-- note -->\n";
      ++i;
    }
    return d + "</body></html>\n";
  }();
  return doc;
}

void BM_Xhtml10MB(benchmark::State &state) {
  // Converted outside the loop; the rate still counts UTF-8 bytes, so it compares directly with
  // the memchr sweep.
  const QString text = QString::fromUtf8(xhtmlDocument());
  for (auto _ : state) {
    const XhtmlDoc doc = extractXhtml(text);
    benchmark::DoNotOptimize(doc.text.size());
  }
  state.SetBytesProcessed(state.iterations() * xhtmlDocument().size());
}
BENCHMARK(BM_Xhtml10MB)->Unit(benchmark::kMillisecond);

// Baseline: one memchr sweep over the document's bytes for every "<".
void BM_Xhtml10MB_Memchr(benchmark::State &state) {
  const QByteArray &doc = xhtmlDocument();
  for (auto _ : state) {
    const char *p = doc.constData(), *end = p + doc.size();
    qsizetype n = 0;
    // Null from memchr ends the loop; stepping past each hit keeps the same "<" from being found
    // again.
    while ((p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p))))) {
      ++n;
      ++p;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(BM_Xhtml10MB_Memchr)->Unit(benchmark::kMillisecond);

// Inputs that make shortest-match scans quadratic: 1 MB of unclosed comment
// openers, and of NCX labels that never reach a content tag.
void BM_XhtmlUnclosedComments1MB(benchmark::State &state) {
  const QString text = QStringLiteral("<!--").repeated(1 << 18);
  for (auto _ : state)
    benchmark::DoNotOptimize(extractXhtml(text).text.size());
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_XhtmlUnclosedComments1MB)->Unit(benchmark::kMillisecond);

void BM_XhtmlUnclosedBlocks1MB(benchmark::State &state) {
  // Tag names left without ">" until the last one: 19 characters repeated 65,536 times, about 1.2
  // million.
  const QString text = QStringLiteral("<p <pre <h1 <br <p>").repeated(1 << 16);
  for (auto _ : state)
    benchmark::DoNotOptimize(extractXhtml(text).text.size());
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_XhtmlUnclosedBlocks1MB)->Unit(benchmark::kMillisecond);

void BM_NcxUnfinishedLabels1MB(benchmark::State &state) {
  const QString text = QStringLiteral("<text>a</text> ").repeated(1 << 16);
  for (auto _ : state)
    benchmark::DoNotOptimize(parseNcxToc(text).size());
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_NcxUnfinishedLabels1MB)->Unit(benchmark::kMillisecond);

void BM_OpfManyItems(benchmark::State &state) {
  QString opf = "<package><manifest>";
  QString spine = "<spine>";
  for (int i = 0; i < 20000; ++i) {
    opf += QStringLiteral("<item id=\"i%1\" href=\"Text/c%1.xhtml\" media-type=\"application/xhtml+xml\"/>")
               .arg(i);
    // One itemref per manifest item, so 20,000 ids have to be resolved; a linear search for each
    // would dominate the time.
    spine += QStringLiteral("<itemref idref=\"i%1\"/>").arg(i);
  }
  opf += "</manifest>" + spine + "</spine></package>";
  for (auto _ : state)
    benchmark::DoNotOptimize(parseOpf(opf).spine.size());
  // Counts the QString's storage, two bytes per UTF-16 unit, while the three benchmarks above
  // count units.
  state.SetBytesProcessed(state.iterations() * opf.size() * 2);
}
BENCHMARK(BM_OpfManyItems)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
