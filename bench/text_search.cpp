// In-book search, sentence splitting and line merging over generated mixed
// Korean/ASCII prose, each beside a speed-of-light baseline of the same scan
// (memmem over the UTF-8 and UTF-16 bytes, std::count) and, when it is
// installed, ripgrep over the same text on disk.
#include "core/text/text_search.h"
#include "core/text/ocr_merge.h"
#include "core/text/sentences.h"
#include "core/util/text_util.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string.h>

using namespace parvel;

namespace {

// Measured by the running estimate in generateProse, so the real UTF-8 size is only close to it.
constexpr qsizetype kTargetUtf8Bytes = 100 * 1000 * 1000;
constexpr qsizetype kSentenceUnits = 50 * 1000 * 1000;

// The words searched for: rare ones appear a dozen times, frequent ones
// throughout the text (the search stops after the match cap).
struct Word {
  const char *name;
  const char16_t *text;
};
// Benchmarks pick a word by its index here, and those registered with fixed arguments expect the
// rare words at 0 and 1. The rare words must stay out of the word lists in generateProse, or they
// would stop being rare.
constexpr Word kWords[] = {
    {"rare_ko", u"무지개송어"},
    {"rare_en", u"Zephyrine"},
    {"freq_ko", u"그리고"},
    {"freq_en", u"the"},
};

// The fixed starting state makes the corpus the same in each run.
class Lcg {
public:
  // Takes the upper 31 bits, because the low bits of such a generator repeat after short periods.
  // bound must not be zero.
  quint32 next(quint32 bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return quint32((state_ >> 33) % bound);
  }

private:
  quint64 state_ = 0x9E3779B97F4A7C15ULL;
};

QString generateProse(qsizetype utf8Bytes) {
  // The entry with 3.5 puts a full stop inside a number, which splitSentences meets in the middle
  // of a sentence.
  static const char16_t *ko[] = {u"그리고",      u"사람들은", u"하늘을", u"바라보며", u"조용히", u"이야기를",
                                 u"나누었다",    u"바다",     u"도시의", u"불빛이",   u"천천히", u"꺼져",
                                 u"갔다",        u"우리는",   u"오래된", u"책을",     u"읽었다", u"가격은",
                                 u"3.5달러였다", u"창문",     u"너머로", u"바람이",   u"불었다", u"마음속에"};
  static const char16_t *en[] = {u"the",   u"quick", u"brown",   u"fox",  u"jumps", u"over",  u"lazy",
                                 u"dog",   u"while", u"reading", u"a",    u"novel", u"about", u"Seoul",
                                 u"under", u"rain",  u"The",     u"city", u"never", u"sleeps"};
  static const char *terms[] = {".", "?", "!", "…", ".\u201D"};
  Lcg rng;
  QString s;
  s.reserve(utf8Bytes * 2 / 3 + 1024);
  qsizetype bytes = 0;
  // For 100,000,000 bytes the step is 8,333,333 and the first mark 4,166,666. The twelfth mark
  // lies at 95,833,329 and the next beyond the end, so twelve sentences are inserted, each with
  // one rare word or the other.
  const qsizetype rareEvery = utf8Bytes / 12;
  qsizetype nextRare = rareEvery / 2;
  while (bytes < utf8Bytes) {
    // Sentences have 5 to 15 words, and about two in three are Korean.
    const int words = 5 + int(rng.next(11));
    const bool korean = rng.next(3) != 0;
    for (int w = 0; w < words; ++w) {
      if (w)
        s += u' ';
      const char16_t *word = korean ? ko[rng.next(std::size(ko))] : en[rng.next(std::size(en))];
      const QString ws = QString::fromUtf16(word);
      s += ws;
      // The extra byte stands for the space beside the word. Together with the flat 2 for the
      // sentence end this keeps an estimate, as the ellipsis and the closing quote take three
      // bytes each.
      bytes += ws.toUtf8().size() + 1;
    }
    s += QString::fromUtf8(terms[rng.next(std::size(terms))]);
    // About one sentence in six ends its line; the others are followed by a space.
    s += rng.next(6) == 0 ? u'\n' : u' ';
    bytes += 2;
    if (bytes >= nextRare) {
      s += rng.next(2) ? u"무지개송어를 보았다. "_qs : u"Zephyrine arrived. "_qs;
      nextRare += rareEvery;
    }
  }
  return s;
}

// text and utf8 hold the same prose, so the UTF-16 and UTF-8 scans look for the same matches. dir
// owns the directory that path points into.
struct Corpus {
  QString text;
  QByteArray utf8;
  QString path; // the UTF-8 text on disk, for ripgrep
  std::unique_ptr<QTemporaryDir> dir;
};

// Built on the first call and shared afterwards. Callers fetch it before their timed loop, so
// generation is never measured.
const Corpus &corpus() {
  static const Corpus *c = [] {
    auto *k = new Corpus;
    k->text = generateProse(kTargetUtf8Bytes);
    k->utf8 = k->text.toUtf8();
    k->dir = std::make_unique<QTemporaryDir>();
    k->path = k->dir->filePath(QStringLiteral("prose.txt"));
    QFile f(k->path);
    if (f.open(QIODevice::WriteOnly))
      f.write(k->utf8);
    return k;
  }();
  return *c;
}

QString wordOf(const benchmark::State &state) {
  return QString::fromUtf16(kWords[state.range(0)].text);
}

// Pass withCase only for benchmarks registered with a second argument, since range(1) does not
// exist otherwise.
void label(benchmark::State &state, bool withCase) {
  QString l = QString::fromLatin1(kWords[state.range(0)].name);
  if (withCase)
    l += state.range(1) ? u" case-sensitive"_qs : u" ignore-case"_qs;
  state.SetLabel(l.toStdString());
}

// Scanned bytes of UTF-16: a capped search stops early.
qint64 scannedUnits(const SearchResult &r, qsizetype total) {
  return r.truncated ? r.matches.last().end : total;
}

void BM_SearchText(benchmark::State &state) {
  const Corpus &c = corpus();
  const QString word = wordOf(state);
  const bool cs = state.range(1) != 0;
  // Kept outside the loop so the counters can read the last result; each assignment also frees the
  // previous one within the timed part.
  SearchResult r;
  for (auto _ : state) {
    r = searchText(c.text, word, cs);
    benchmark::DoNotOptimize(r.matches.data());
  }
  label(state, true);
  state.counters["matches"] = double(r.matches.size());
  state.counters["truncated"] = r.truncated;
  // Two bytes per UTF-16 unit, which makes the rate comparable with BM_MemmemUtf16.
  state.SetBytesProcessed(state.iterations() * scannedUnits(r, c.text.size()) * 2);
}

// The same capped walk with glibc's memmem over raw bytes.
template <typename Hay>
qint64 memmemWalk(const Hay &hay, const QByteArray &needle, qint64 &matches, qint64 step) {
  // Returns the bytes scanned and sets matches. With step 2 the bytes are UTF-16 units and only
  // even offsets count; with step 1 any offset does.
  const char *h = hay.data();
  const size_t n = size_t(hay.size());
  size_t from = 0;
  matches = 0;
  while (from < n) {
    const void *p = memmem(h + from, n - from, needle.constData(), size_t(needle.size()));
    if (!p)
      return qint64(n);
    const size_t at = size_t(static_cast<const char *>(p) - h);
    if (step == 2 && at % 2) { // a match across two UTF-16 units is no match
      // Moves on by one byte and not by the needle's length, since a true match may start right
      // there: after a false hit at byte 7 the search resumes at 8.
      from = at + 1;
      continue;
    }
    // Stops on finding the match after the last permitted one, so matches never passes the cap,
    // and a text with exactly kSearchMatchCap matches is scanned to its end.
    if (matches == kSearchMatchCap)
      return qint64(at);
    ++matches;
    // Resumes behind the match, so matches do not overlap: "aa" is found twice in "aaaa".
    from = at + size_t(needle.size());
  }
  return qint64(n);
}

void BM_MemmemUtf16(benchmark::State &state) {
  const Corpus &c = corpus();
  const QString word = wordOf(state);
  // This constructor copies the text's bytes, before timing starts.
  const QByteArray hay(reinterpret_cast<const char *>(c.text.constData()), c.text.size() * 2);
  const QByteArray needle(reinterpret_cast<const char *>(word.constData()), word.size() * 2);
  qint64 matches = 0, scanned = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(scanned = memmemWalk(hay, needle, matches, 2));
  label(state, false);
  state.counters["matches"] = double(matches);
  state.SetBytesProcessed(state.iterations() * scanned);
}

void BM_MemmemUtf8(benchmark::State &state) {
  const Corpus &c = corpus();
  // UTF-8 needs no alignment check: a lead byte never looks like a continuation byte, so a match
  // cannot begin inside a character. The rate is over UTF-8 bytes here.
  const QByteArray needle = wordOf(state).toUtf8();
  qint64 matches = 0, scanned = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(scanned = memmemWalk(c.utf8, needle, matches, 1));
  label(state, false);
  state.counters["matches"] = double(matches);
  state.SetBytesProcessed(state.iterations() * scanned);
}

// What the kernel replaced: Qt's own indexOf loop, and the literal reading
// (lower-case whole copies, then search them).
void BM_QtIndexOfLoop(benchmark::State &state) {
  const Corpus &c = corpus();
  const QString word = wordOf(state);
  qint64 matches = 0, scanned = 0;
  for (auto _ : state) {
    matches = 0;
    qsizetype k = QStringView(c.text).indexOf(word, 0);
    // When the cap ends the loop, k is the start of the next match, and the scan is credited up to
    // there, as in memmemWalk.
    while (k >= 0 && matches < kSearchMatchCap) {
      ++matches;
      k = QStringView(c.text).indexOf(word, k + word.size());
    }
    benchmark::DoNotOptimize(scanned = k >= 0 ? k : c.text.size());
  }
  label(state, false);
  state.counters["matches"] = double(matches);
  state.SetBytesProcessed(state.iterations() * scanned * 2);
}

void BM_LowerCopyThenIndexOf(benchmark::State &state) {
  const Corpus &c = corpus();
  const QString word = text::lowerSimple(wordOf(state));
  qint64 matches = 0;
  for (auto _ : state) {
    // Made anew in each pass, since allocating and lowering the whole copy is part of what this
    // approach costs.
    const QString low = text::lowerSimple(c.text);
    matches = 0;
    // The limit is inclusive, so a text with more matches than the cap counts one too many; the
    // min below brings the counter back to the cap.
    for (qsizetype k = low.indexOf(word); k >= 0 && matches <= kSearchMatchCap;
         k = low.indexOf(word, k + word.size()))
      ++matches;
    benchmark::DoNotOptimize(matches);
  }
  label(state, false);
  state.counters["matches"] = double(std::min<qint64>(matches, kSearchMatchCap));
  // The whole text is credited because all of it is lowered, wherever the search stops.
  state.SetBytesProcessed(state.iterations() * c.text.size() * 2);
}

// The lowering alone; set against BM_LowerCopyThenIndexOf it shows how much of that time is left
// for the search.
void BM_LowerSimpleWholeText(benchmark::State &state) {
  const Corpus &c = corpus();
  for (auto _ : state) {
    const QString low = text::lowerSimple(c.text);
    benchmark::DoNotOptimize(low.constData());
  }
  state.SetBytesProcessed(state.iterations() * c.text.size() * 2);
}

// ripgrep as an outside process over the UTF-8 file (page-cached after the
// first run); wall time includes its start-up.
void BM_Ripgrep(benchmark::State &state) {
  const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));
  if (rg.isEmpty()) {
    state.SkipWithError("rg is not installed");
    return;
  }
  // Fetched after the check for rg, so a machine without it does not build the corpus for this
  // benchmark.
  const Corpus &c = corpus();
  const bool cs = state.range(1) != 0;
  // Counts occurrences rather than matching lines, takes the word literally, and ignores a user's
  // configuration file that could change the result. There is no match cap here, unlike in the
  // other searches.
  QStringList args{QStringLiteral("--count-matches"), QStringLiteral("--fixed-strings"),
                   QStringLiteral("--no-config")};
  if (!cs)
    args << QStringLiteral("--ignore-case");
  args << QStringLiteral("--") << wordOf(state) << c.path;
  QByteArray out;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    QProcess p;
    p.start(rg, args);
    p.waitForFinished(-1);
    out = p.readAllStandardOutput();
    // The work happens in a child process, so the elapsed time is handed over by hand; this needs
    // UseManualTime in the registration.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  label(state, true);
  // rg prints a bare number for a single file and nothing when there is no match, which converts
  // to 0.
  state.counters["matches"] = out.trimmed().toDouble();
  state.SetBytesProcessed(state.iterations() * c.utf8.size());
}

const QString &sentenceText() {
  // left() gives the whole corpus if it is shorter than the limit.
  static const QString *t = new QString(corpus().text.left(kSentenceUnits));
  return *t;
}

void BM_SplitSentences(benchmark::State &state) {
  const QString &t = sentenceText();
  qsizetype count = 0;
  for (auto _ : state) {
    const QList<Sentence> s = splitSentences(t);
    benchmark::DoNotOptimize(count = s.size());
  }
  state.counters["sentences"] = double(count);
  state.SetBytesProcessed(state.iterations() * t.size() * 2);
}

// Speed of light for one pass over the units: count the full stops.
void BM_CountDotsBaseline(benchmark::State &state) {
  const QString &t = sentenceText();
  const char16_t *p = reinterpret_cast<const char16_t *>(t.constData());
  qsizetype count = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(count = std::count(p, p + t.size(), u'.'));
  state.counters["dots"] = double(count);
  state.SetBytesProcessed(state.iterations() * t.size() * 2);
}

// Recognised page text: every sentence broken into lines of about 30 units.
void BM_MergeOcrLineBreaks(benchmark::State &state) {
  static const QString *broken = [] {
    const QString src = corpus().text.left(10 * 1000 * 1000);
    auto *out = new QString;
    out->reserve(src.size() + src.size() / 30);
    qsizetype col = 0;
    for (const QChar ch : src) {
      // The first space after at least 31 units on a line becomes the line break. It replaces the
      // space, so the text keeps its length, and words are never cut.
      if (ch == u' ' && col > 30) {
        out->append(u'\n');
        col = 0;
        continue;
      }
      out->append(ch);
      // Line breaks already in the prose stay and start the count again.
      col = ch == u'\n' ? 0 : col + 1;
    }
    return out;
  }();
  qsizetype size = 0;
  for (auto _ : state) {
    const QString merged = mergeOcrLineBreaks(*broken);
    benchmark::DoNotOptimize(size = merged.size());
  }
  state.counters["lines_in"] = double(broken->count(u'\n') + 1);
  state.SetBytesProcessed(state.iterations() * broken->size() * 2);
}

void wordArgs(benchmark::internal::Benchmark *b) {
  for (int w = 0; w < int(std::size(kWords)); ++w)
    b->Arg(w);
}

// Each word runs case-sensitive first, then ignoring case; the flag is what BM_SearchText reads
// from range(1).
void wordCaseArgs(benchmark::internal::Benchmark *b) {
  for (int w = 0; w < int(std::size(kWords)); ++w)
    for (int cs : {1, 0})
      b->Args({w, cs});
}

} // namespace

// The search runs on every CPU: wall time, and the CPU time of all threads.
BENCHMARK(BM_SearchText)
    ->Apply(wordCaseArgs)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemUtf16)->Apply(wordArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemUtf8)->Apply(wordArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtIndexOfLoop)->Apply(wordArgs)->Unit(benchmark::kMillisecond);
// Only the two rare words, whose few matches let the search run through the whole lowered copy.
BENCHMARK(BM_LowerCopyThenIndexOf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerSimpleWholeText)->Unit(benchmark::kMillisecond);
// Each pair is a word index and the case flag. Five iterations are fixed, so the library does not
// choose a count from the times reported.
BENCHMARK(BM_Ripgrep)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitSentences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountDotsBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeOcrLineBreaks)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
