// Opening a large text file: every stage of the pipeline and the whole of it,
// beside the speed-of-light work on the same bytes (LF count with memchr, raw
// SHA-256, raw ICU conversion, memcpy, writing fresh memory), so each figure
// reads as a ratio.
//
// The data is about 100 MB of generated Korean prose with a "제N화" heading
// every 2,000 lines, in UTF-8, CP949, UTF-16LE, UTF-8 with CRLF line ends and
// CP949 with one damaged byte per KiB; and the same words without a single
// line break (each a space), in UTF-8 and CP949, which must cost what the
// text with its line breaks costs.

#include "core/text/text_open.h"
#include "core/encoding/encoding_detector.h"
#include "core/encoding/text_codecs.h"
#include "core/util/memory_hint.h"
#include "core/util/sha256.h"

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace parvel;

namespace {

// Generation stops at the first line that reaches this many encoded bytes, so a file overshoots by
// less than one line.
constexpr qint64 kTargetBytes = 100'000'000;

// A new variant needs a case in variantName, makeBytes and encodingOf and a place in the list in
// main; rawIcu converts whatever it does not name as UTF-8.
enum class Variant { utf8, utf8Crlf, cp949, cp949Damaged, utf16le, utf8OneLine, cp949OneLine };

const char *variantName(Variant v) {
  switch (v) {
  case Variant::utf8:
    return "utf8";
  case Variant::utf8Crlf:
    return "utf8_crlf";
  case Variant::cp949:
    return "cp949";
  case Variant::cp949Damaged:
    return "cp949_damaged";
  case Variant::utf16le:
    return "utf16le";
  case Variant::utf8OneLine:
    return "utf8_one_line";
  case Variant::cp949OneLine:
    return "cp949_one_line";
  }
  return "";
}

// A fixed seed gives the same sequence in each run, so figures from different runs are about the
// same text.
struct Rng {
  quint64 s;
  // The state wraps modulo 2^64, which unsigned arithmetic defines, and is then mixed by shifts
  // and multiplications to make the output.
  quint64 next() {
    quint64 z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must be positive: zero would divide by zero, and a negative n would turn
  // into a huge unsigned bound.
  int below(int n) { return int(next() % quint64(n)); }
};

// Every word is made of Hangul syllables alone, one UTF-16 unit each. makeProse relies on this
// when it counts word.size() * hangulBytes; a Latin letter or digit in here would throw its size
// count off.
const char16_t *const kWords[] = {
    u"그녀는", u"그는",     u"우리는",   u"하늘을",   u"바라보았다", u"조용히", u"천천히",   u"갑자기",
    u"마음이", u"무거웠다", u"바람이",   u"불어왔다", u"밤하늘에",   u"별이",   u"가득했다", u"문을",
    u"열었다", u"사람들은", u"이야기를", u"나누었다", u"오래된",     u"기억이", u"떠올랐다", u"손을",
    u"잡았다", u"눈물이",   u"흘렀다",   u"거리는",   u"텅",         u"비어",   u"있었다",   u"어둠",
    u"속에서", u"목소리가", u"들렸다",   u"아무도",   u"대답하지",   u"않았다", u"검을",     u"뽑아",
    u"들었다", u"마법사는", u"주문을",   u"외웠다",   u"왕국의",     u"운명이", u"걸려",     u"있었다",
    u"시간이", u"멈춘",     u"듯했다",   u"그리고",   u"하지만",     u"그때",   u"다시",     u"한번",
    u"작은",   u"마을에",   u"도착했다", u"기사단은", u"전진했다",   u"숲속의", u"오두막",   u"불빛이",
};
constexpr int kWordCount = int(sizeof(kWords) / sizeof(kWords[0]));

// Prose whose encoded size reaches kTargetBytes, counting each Hangul
// syllable as `hangulBytes` and each other character as `asciiBytes`.
QString makeProse(int hangulBytes, int asciiBytes, int lineEndBytes) {
  Rng rng{20240601};
  QString s;
  // A starting capacity only, as the string grows when it needs more: sizes 3 and 1 reserve
  // 50,001,024 units, sizes 2 and 2 reserve 25,001,024.
  s.reserve(kTargetBytes / std::min(hangulBytes, asciiBytes) / 2 + 1024);
  qint64 size = 0;
  qint64 line = 0;
  int episode = 1;
  // The random draws do not depend on the byte sizes passed in, so all variants share the same
  // lines from the start and differ only in where the text stops.
  while (size < kTargetBytes) {
    if (line % 2000 == 0) {
      const QString h = QStringLiteral("제%1화").arg(episode++);
      s += h;
      // Two units of the heading are Hangul and the rest are digits: episode 12 has 4 units, which
      // is 2 * 3 + 2 * 1 = 8 bytes in UTF-8.
      size += 2 * hangulBytes + (h.size() - 2) * asciiBytes;
    } else if (rng.below(12) == 0) {
      // blank line between scenes
    } else {
      const bool dialogue = rng.below(4) == 0;
      // Dialogue has 3 to 8 words, narration 8 to 47.
      const int words = dialogue ? 3 + rng.below(6) : 8 + rng.below(40);
      if (dialogue)
        s += u'"', size += asciiBytes;
      for (int w = 0; w < words; ++w) {
        const QStringView word(kWords[rng.below(kWordCount)]);
        s += word;
        size += word.size() * hangulBytes;
        // A full stop follows each ninth word and the last one: a line of 20 words gets them after
        // words 9, 18 and 20.
        const bool end = (w + 1) % 9 == 0 || w + 1 == words;
        if (end) {
          s += u'.';
          size += asciiBytes;
        }
        if (w + 1 < words) {
          s += u' ';
          size += asciiBytes;
        }
      }
      if (dialogue)
        s += u'"', size += asciiBytes;
    }
    // The string holds a bare LF here; lineEndBytes counts what the line end will take once
    // encoded, 2 for CRLF and UTF-16.
    s += u'\n';
    size += lineEndBytes;
    ++line;
  }
  return s;
}

QByteArray icuEncode(const char *name, const QString &s) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter *c = ucnv_open(name, &e);
  // Two bytes per unit is the most CP949 needs, and the 16 spare bytes leave room for the
  // terminator ICU writes.
  QByteArray out(s.size() * 2 + 16, Qt::Uninitialized);
  const int n = ucnv_fromUChars(c, out.data(), int(out.size()), reinterpret_cast<const UChar *>(s.utf16()),
                                int(s.size()), &e);
  ucnv_close(c);
  // One check covers both calls: ICU functions return at once when the error code already holds a
  // failure, so a failed open carries through to here.
  if (U_FAILURE(e))
    qFatal("encoding failed: %s", u_errorName(e));
  out.resize(n);
  return out;
}

// One damaged byte per KiB: the trail of the first pair after each KiB mark
// becomes '"', which no lead accepts.
void damageCp949(QByteArray &b) {
  // The non-const data() detaches first, so another QByteArray sharing this buffer keeps its
  // bytes.
  uchar *p = reinterpret_cast<uchar *>(b.data());
  const qsizetype n = b.size();
  // A mark may fall inside a run of high bytes, where lead and trail look alike, so the walk goes
  // on to a byte below 0x80 and then to the next lead. If 1024 to 1029 hold trail, lead, trail,
  // space, lead, trail, then q goes to 1027, then 1028, and byte 1029 is overwritten.
  for (qsizetype k = 1024; k < n; k += 1024) {
    qsizetype q = k;
    while (q < n && p[q] >= 0x80) // back in step at an ASCII byte
      ++q;
    while (q + 1 < n && p[q] < 0x80)
      ++q;
    if (q + 1 < n)
      p[q + 1] = '"';
  }
}

QByteArray makeBytes(Variant v) {
  switch (v) {
  case Variant::utf8:
    return makeProse(3, 1, 1).toUtf8();
  case Variant::utf8Crlf: {
    // Each LF is counted as 2 bytes while generating because the replacement below adds a CR to
    // it; the finished file then still ends near the target.
    QString s = makeProse(3, 1, 2);
    s.replace(u'\n', QStringLiteral("\r\n"));
    return s.toUtf8();
  }
  case Variant::cp949:
    return icuEncode("windows-949-2000", makeProse(2, 1, 1));
  case Variant::cp949Damaged: {
    QByteArray b = icuEncode("windows-949-2000", makeProse(2, 1, 1));
    damageCp949(b);
    return b;
  }
  case Variant::utf16le: {
    // Every character takes 2 bytes here, Hangul or not. The units are copied straight from
    // memory, so the bytes are little-endian only on a little-endian host. The two bytes in front
    // are the byte order mark and are not part of the counted size.
    const QString s = makeProse(2, 2, 2);
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
  }
  case Variant::utf8OneLine:
    // LF and space are one byte each, so this file has exactly the length of the utf8 variant and
    // the two differ only in their line breaks.
    return makeProse(3, 1, 1).replace(u'\n', u' ').toUtf8();
  case Variant::cp949OneLine:
    return icuEncode("windows-949-2000", makeProse(2, 1, 1).replace(u'\n', u' '));
  }
  return {};
}

// The id handed to TextCodecs::decode. Damaged text keeps its cp949 id, so decoding it goes
// through the same call as the intact text.
const char *encodingOf(Variant v) {
  switch (v) {
  case Variant::utf8:
  case Variant::utf8Crlf:
  case Variant::utf8OneLine:
    return "utf-8";
  case Variant::cp949:
  case Variant::cp949Damaged:
  case Variant::cp949OneLine:
    return "cp949";
  case Variant::utf16le:
    return "utf-16le";
  }
  return "";
}

// The data of one variant at a time, with its decoded and normalised text made
// on demand outside the timed loops.
struct Data {
  Variant variant{};
  // Needed because a fresh variant equals Variant::utf8; without the flag the first use of utf8
  // would find a match and leave bytes empty.
  bool loaded = false;
  QByteArray bytes;
  // Both belong to the current bytes and must be dropped whenever those change.
  std::optional<QString> decoded, normalized;

  // Call this before reading bytes or the texts. Loading another variant invalidates the
  // references handed out earlier by decodedText and normalizedText.
  void use(Variant v) {
    if (loaded && variant == v)
      return;
    dropDerived();
    // Frees the old file before the next is generated, so the two never occupy memory together.
    bytes = QByteArray();
    bytes = makeBytes(v);
    variant = v;
    loaded = true;
  }
  void dropDerived() {
    decoded.reset();
    normalized.reset();
  }
  const QString &decodedText() {
    if (!decoded)
      decoded = TextCodecs::decode(bytes, QString::fromLatin1(encodingOf(variant)));
    return *decoded;
  }
  const QString &normalizedText() {
    // Fills decoded on the way and leaves it in place, so both texts stay in memory until
    // dropDerived.
    if (!normalized)
      normalized = normalizeText(decodedText());
    return *normalized;
  }
};

Data &data() {
  static Data d;
  return d;
}

// n is the bytes of one iteration, and the caller picks the unit: encoded bytes for opening and
// decoding, two bytes per UTF-16 unit for the stages that work on decoded text.
void setBytes(benchmark::State &st, qint64 n) {
  st.SetBytesProcessed(qint64(st.iterations()) * n);
  st.counters["MB"] = double(n) / 1e6;
}

// Returns the number after the first line starting with key, in kB, or -1 if the file or the key
// is absent. For "VmRSS:   123456 kB" stoll skips the blanks, stops at the unit and gives 123456.
qint64 statusKb(const char *key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0)
      return std::stoll(line.substr(std::strlen(key)));
  return -1;
}

// Writing 5 to clear_refs asks Linux to set the peak resident size, VmHWM, back to the current
// one.
bool resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return bool(f);
}

// --- the pipeline -----------------------------------------------------------

void openWhole(benchmark::State &st, Variant v) {
  data().use(v);
  const QByteArray &b = data().bytes;
  // The result is destroyed at the end of each pass, so freeing it is part of the measured time.
  for (auto _ : st) {
    OpenedText t = openTextBytes(b);
    benchmark::DoNotOptimize(t.hash);
  }
  setBytes(st, b.size());
  // One more open after timing has ended, only to fill the counters and the label.
  const OpenedText t = openTextBytes(b);
  st.counters["chapters"] = double(t.index.chapters.size());
  st.counters["lines"] = double(t.index.lineStarts.size());
  st.counters["conf"] = t.detection.confidence;
  st.SetLabel(t.encoding.toStdString());
}

// Peak resident memory of one open, the input bytes included, against the file size.
void openPeakMemory(benchmark::State &st, Variant v) {
  data().use(v);
  // Texts cached by other benchmarks would count as resident memory, so they go before the
  // baseline is taken.
  data().dropDerived();
  const QByteArray &b = data().bytes;
  // Must follow use(): generating the file needs a large QString besides the bytes, and that peak
  // would otherwise hide the one of the open.
  const bool reset = resetPeak();
  const qint64 before = statusKb("VmRSS:");
  for (auto _ : st) {
    OpenedText t = openTextBytes(b);
    benchmark::DoNotOptimize(t.hash);
  }
  const qint64 peak = statusKb("VmHWM:");
  st.counters["rss_before_MB"] = double(before) / 1024.0;
  st.counters["peak_MB"] = double(peak) / 1024.0;
  // The status value is in kB: a peak of 390,625 kB is 400,000,000 bytes, which for a file of
  // 100,000,000 gives 4.
  st.counters["peak_x_file"] = double(peak) * 1024.0 / double(b.size());
  if (!reset)
    st.SetLabel("peak is the process lifetime peak");
}

void detect(benchmark::State &st, Variant v) {
  data().use(v);
  for (auto _ : st)
    benchmark::DoNotOptimize(EncodingDetector::detect(data().bytes));
  // The rate counts at most kSampleSize bytes, not the whole file.
  setBytes(st, std::min<qint64>(data().bytes.size(), EncodingDetector::kSampleSize));
}

void decode(benchmark::State &st, Variant v) {
  data().use(v);
  const QString id = QString::fromLatin1(encodingOf(v));
  for (auto _ : st)
    benchmark::DoNotOptimize(TextCodecs::decode(data().bytes, id));
  setBytes(st, data().bytes.size());
}

void normalize(benchmark::State &st, Variant v) {
  data().use(v);
  // Decodes now if it has not been done, which keeps that cost out of the loop.
  const QString &text = data().decodedText();
  for (auto _ : st) {
    st.PauseTiming();
    QString copy = text;
    // A QString copy shares its buffer until written. Detaching while the clock is paused makes
    // the real copy here; otherwise the first write in normalizeText would pay for it.
    copy.detach();
    st.ResumeTiming();
    benchmark::DoNotOptimize(normalizeText(std::move(copy)));
  }
  setBytes(st, text.size() * 2);
}

void hash(benchmark::State &st, Variant v) {
  data().use(v);
  const QString &text = data().normalizedText();
  for (auto _ : st)
    benchmark::DoNotOptimize(contentHash(text));
  setBytes(st, text.size() * 2);
}

void index(benchmark::State &st, Variant v) {
  data().use(v);
  const QString &text = data().normalizedText();
  for (auto _ : st)
    benchmark::DoNotOptimize(buildTextIndex(text));
  setBytes(st, text.size() * 2);
}

// --- speed of light ---------------------------------------------------------

void memchrLines(benchmark::State &st, Variant v) {
  data().use(v);
  const QByteArray &b = data().bytes;
  for (auto _ : st) {
    qint64 lines = 0;
    const char *p = b.constData(), *end = p + b.size();
    // After a final LF p equals end, and memchr over zero bytes returns null, which ends the loop.
    // In UTF-16LE this counts every 0x0A byte, whichever half of a unit it is.
    while ((p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p))))) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  setBytes(st, b.size());
}

void rawSha256(benchmark::State &st, Variant v) {
  data().use(v);
  for (auto _ : st)
    benchmark::DoNotOptimize(Sha256::hexOf(data().bytes));
  setBytes(st, data().bytes.size());
}

void rawMemcpy(benchmark::State &st, Variant v) {
  data().use(v);
  const QByteArray &b = data().bytes;
  std::unique_ptr<char[]> dst(new char[size_t(b.size())]);
  // Touches each page beforehand, so the loop measures copying and not page faults.
  std::memset(dst.get(), 0, size_t(b.size()));
  for (auto _ : st) {
    std::memcpy(dst.get(), b.constData(), size_t(b.size()));
    benchmark::ClobberMemory();
  }
  setBytes(st, b.size());
}

// Writing a fresh buffer the size of the decoded text: what any decoder pays
// for new memory (page faults, which on a virtual machine are dear).
void freshMemory(benchmark::State &st, Variant v) {
  data().use(v);
  const size_t n = size_t(data().decodedText().size()) * 2;
  for (auto _ : st) {
    // Plain new[] leaves the chars uninitialised, so the memset below is the first write to them.
    // Allocation and release are both timed.
    std::unique_ptr<char[]> p(new char[n]);
    adviseLargeBuffer(p.get(), n);
    std::memset(p.get(), 1, n);
    benchmark::DoNotOptimize(p.get());
    benchmark::ClobberMemory();
  }
  setBytes(st, qint64(n));
}

// ICU's own conversion into a ready buffer (substituting on damage).
void rawIcu(benchmark::State &st, Variant v) {
  data().use(v);
  const QByteArray &b = data().bytes;
  const char *name = v == Variant::cp949 || v == Variant::cp949Damaged || v == Variant::cp949OneLine
                         ? "windows-949-2000"
                     : v == Variant::utf16le ? "UTF-16LE"
                                             : "UTF-8";
  UErrorCode e = U_ZERO_ERROR;
  UConverter *c = ucnv_open(name, &e);
  // No byte of these encodings yields more than one UTF-16 unit, so the byte count is capacity
  // enough; the rest is for the terminator.
  std::unique_ptr<UChar[]> dst(new UChar[size_t(b.size()) + 16]);
  std::memset(dst.get(), 0, (size_t(b.size()) + 16) * sizeof(UChar));
  for (auto _ : st) {
    // A failure left in e would make the next conversion return at once, and the loop would time
    // nothing.
    e = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    benchmark::DoNotOptimize(
        ucnv_toUChars(c, dst.get(), int(b.size()) + 16, b.constData(), int(b.size()), &e));
  }
  ucnv_close(c);
  setBytes(st, b.size());
  st.SetLabel(name);
}

// Real time rather than the CPU time of the main thread decides the iteration count and the rates.
void add(const std::string &name, void (*fn)(benchmark::State &, Variant), Variant v) {
  benchmark::RegisterBenchmark((name + "/" + variantName(v)).c_str(), fn, v)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // All benchmarks of one variant are registered together. Data holds a single variant, so running
  // them in this order generates each file once instead of once per benchmark.
  for (Variant v : {Variant::utf8, Variant::cp949, Variant::cp949Damaged, Variant::utf16le, Variant::utf8Crlf,
                    Variant::utf8OneLine, Variant::cp949OneLine}) {
    // Memory first, before any cached intermediate exists.
    benchmark::RegisterBenchmark((std::string("open_peak_memory/") + variantName(v)).c_str(), openPeakMemory,
                                 v)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    add("open_whole", openWhole, v);
    add("stage_detect", detect, v);
    add("stage_decode", decode, v);
    add("stage_normalize", normalize, v);
    add("stage_hash", hash, v);
    add("stage_index", index, v);
    add("sol_memchr_lf", memchrLines, v);
    add("sol_sha256", rawSha256, v);
    add("sol_icu_convert", rawIcu, v);
    add("sol_memcpy", rawMemcpy, v);
    add("sol_fresh_memory", freshMemory, v);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
