// The document loaders on large generated books, each beside a baseline of
// the same work in the same run, so a figure reads as a ratio:
// - an EPUB of about 50 MB opened as text, against inflating and decoding its
//   spine documents alone (what any reader of the text must do at least),
//   against the XHTML extraction alone and against memchr over the XHTML;
// - the text of a 500-page PDF, against `pdftotext` (poppler-utils) on the
//   same file; skipped with a note when that program is missing.
// The files are written to $TMPDIR once per run.

#include "core/archive/zip_reader.h"
#include "core/encoding/text_codecs.h"
#include "core/epub/xhtml_extract.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/pdf/pdf_engine_module.h"
#include "data/local/formats/pdf/pdf_text_loader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstring>
#include <memory>

using namespace parvel;

namespace {

// Builds large books from seeded random words, then times the loaders and their baselines on them.
// The fixtures are function-local statics, so the first benchmark to ask for one writes it before
// its timing loop starts, and later ones reuse the same file. EPUB benchmarks pick a book through
// their argument and report through one shared counter function, so their rates divide the same
// XHTML size by time. The PDF pair shares one file and reports pages per second. main has to
// create the QGuiApplication before the benchmarks run, because the PDF fixture draws text with
// fonts.
struct Rng {
  quint64 s;
  // SplitMix64: the state advances by a fixed odd step and only the returned copy is mixed, so any
  // seed works, 0 included, and equal seeds repeat the same sequence.
  quint64 next() {
    quint64 z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, so `6 + rng.below(10)` is 6 to 15. n must be positive: 0 would divide by
  // zero.
  int below(int n) { return int(next() % quint64(n)); }
};

// Both word tables hold 21 entries, and callers pass that 21 to sentence() by hand; a table that
// shrinks without its callers changing would be read past its end.
const char *const kKoWords[] = {"그녀는", "그는",     "하늘을",   "바라보았다", "조용히",   "천천히",
                                "갑자기", "마음이",   "바람이",   "불어왔다",   "밤하늘에", "별이",
                                "문을",   "열었다",   "사람들은", "이야기를",   "나누었다", "오래된",
                                "기억이", "떠올랐다", "손을"};
const char *const kEnWords[] = {"the",   "quiet", "river", "under", "morning", "light", "walked",
                                "along", "old",   "road",  "while", "voices",  "rose",  "from",
                                "town",  "and",   "then",  "fell",  "silent",  "again", "slowly"};

// Joins n random words with single spaces and closes with a full stop; n = 0 gives just ".". count
// is the length of the table, not of the sentence.
QByteArray sentence(Rng &rng, const char *const *words, int count, int n) {
  QByteArray s;
  for (int i = 0; i < n; ++i) {
    if (i)
      s += ' ';
    s += words[rng.below(count)];
  }
  return s + '.';
}

// The directory is created on the first call and, being a static QTemporaryDir, is removed with
// its books at normal process exit.
QString tempRoot() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/parvel-bench-loaders-XXXXXX"));
  return dir.path();
}

// ---- EPUB ----

struct EpubFixture {
  QString path;
  qint64 fileBytes = 0;
  qint64 xhtmlBytes = 0;
};

// Chapters of Korean prose with headings, bold runs and an image each, until
// the XHTML reaches `xhtmlTarget` bytes, plus `imageTarget` bytes of stored
// (incompressible) images.
EpubFixture makeEpub(const char *name, qint64 xhtmlTarget, qint64 imageTarget) {
  EpubFixture f;
  f.path = tempRoot() + u'/' + QString::fromLatin1(name);
  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(f.path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z)
    qFatal("zip_open failed");
  QList<QByteArray> keep; // libzip reads the buffers at zip_close
  auto add = [&](const QByteArray &entry, QByteArray data, bool deflate) {
    // The source gets a bare pointer, and its last argument 0 tells libzip not to free it. Holding
    // a QByteArray here shares the caller's data, so the bytes outlive the caller's variable, and
    // they stay put when the list itself grows.
    keep.append(data);
    zip_source_t *src = zip_source_buffer(z, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
    const zip_int64_t idx = zip_file_add(z, entry.constData(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, zip_uint64_t(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  };
  // The EPUB container format wants this entry first in the archive and uncompressed, so it has to
  // stay ahead of the other add() calls.
  add("mimetype", "application/epub+zip", false);
  add("META-INF/container.xml",
      "<?xml version=\"1.0\"?><container version=\"1.0\" "
      "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
      "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
      "</rootfiles></container>",
      true);

  Rng rng{20240611};
  QByteArray manifest, spine, nav;
  qint64 imageBytes = 0;
  int chapter = 0;
  // The size is tested before each chapter, so the total passes the target by less than one
  // chapter. The navigation document is not counted in xhtmlBytes.
  while (f.xhtmlBytes < xhtmlTarget) {
    ++chapter;
    QByteArray doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>c</title><style>p{margin:0}</style></head><body>\n";
    doc += "<h2 id=\"c" + QByteArray::number(chapter) + "\">제" + QByteArray::number(chapter) + "장</h2>\n";
    const QByteArray img = "img" + QByteArray::number(chapter) + ".jpg";
    for (int p = 0; p < 400; ++p) {
      doc += "<p>" + sentence(rng, kKoWords, 21, 6 + rng.below(10)) + " <b>" +
             sentence(rng, kKoWords, 21, 3) + "</b> " + sentence(rng, kKoWords, 21, 5 + rng.below(8)) +
             "</p>\n";
      // The tag is written into each chapter, while picture entries are added only until
      // imageTarget is reached.
      if (p == 200)
        doc += "<p><img src=\"../Images/" + img + "\" alt=\"\"/></p>\n";
    }
    doc += "</body></html>\n";
    f.xhtmlBytes += doc.size();
    const QByteArray href = "Text/c" + QByteArray::number(chapter) + ".xhtml";
    add("OEBPS/" + href, doc, true);
    manifest += "<item id=\"c" + QByteArray::number(chapter) + "\" href=\"" + href +
                "\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"c" + QByteArray::number(chapter) + "\"/>\n";
    nav += "<li><a href=\"" + href + "#c" + QByteArray::number(chapter) + "\">제" +
           QByteArray::number(chapter) + "장</a></li>\n";
    if (imageBytes < imageTarget) {
      // The last picture is cut to what is left, so the total meets the target exactly: 28,000,000
      // bytes make 70 pictures of 400,000, one for each of the first 70 chapters.
      QByteArray bytes(qMin<qint64>(400000, imageTarget - imageBytes), Qt::Uninitialized);
      for (char &c : bytes)
        c = char(rng.next());
      imageBytes += bytes.size();
      add("OEBPS/Images/" + img, bytes, false);
      manifest += "<item id=\"i" + QByteArray::number(chapter) + "\" href=\"Images/" + img +
                  "\" media-type=\"image/jpeg\"/>\n";
    }
  }
  add("OEBPS/nav.xhtml",
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>"
      "<nav epub:type=\"toc\"><ol>" +
          nav + "</ol></nav></body></html>",
      true);
  // Added after the loop because the manifest and spine are collected chapter by chapter; readers
  // find the package through container.xml, not by its place in the archive.
  add("OEBPS/content.opf",
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bench</dc:title></metadata>"
      "<manifest><item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
      "properties=\"nav\"/>\n" +
          manifest + "</manifest><spine>" + spine + "</spine></package>",
      true);
  // libzip writes the archive only here, so the file size can be read only afterwards, and `keep`
  // must still be alive.
  if (zip_close(z) != 0)
    qFatal("zip_close failed");
  f.fileBytes = QFileInfo(f.path).size();
  return f;
}

// 0: a 50 MB file, a long novel (about 110 MB of XHTML, deflated to a fifth)
// with 28 MB of pictures; 1: 50 MB of XHTML alone (a file of about 9 MB).
const EpubFixture &epubFixture(int variant) {
  // Both statics are initialised on the first call whichever variant is asked for, so a run
  // filtered to one variant still writes both books.
  static const EpubFixture file50 = makeEpub("file50.epub", 110'000'000, 28'000'000);
  static const EpubFixture xhtml50 = makeEpub("xhtml50.epub", 50'000'000, 0);
  return variant == 0 ? file50 : xhtml50;
}

void setEpubCounters(benchmark::State &state, const EpubFixture &f) {
  state.counters["file_MB"] = double(f.fileBytes) / 1e6;
  state.counters["xhtml_MB"] = double(f.xhtmlBytes) / 1e6;
  // An iteration-invariant rate multiplies the value by the iteration count and divides by the
  // time: 110 MB over 10 iterations in 5 s shows as 220 MB/s.
  state.counters["xhtml_MB/s"] =
      benchmark::Counter(double(f.xhtmlBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EpubOpenAsText(benchmark::State &state) {
  const EpubFixture &f = epubFixture(int(state.range(0)));
  qint64 chars = 0;
  for (auto _ : state) {
    // The loader gets only the path, so opening and reading the file are timed, and so is freeing
    // the result at the end of each pass.
    const EpubOpenResult r = openEpubSync(f.path);
    chars = r.text.text.size();
    benchmark::DoNotOptimize(r.text.hash);
  }
  setEpubCounters(state, f);
  state.counters["text_Mchars"] = double(chars) / 1e6;
}

// Speed of light for any text open: every spine entry inflated and decoded.
void BM_EpubInflateAndDecodeOnly(benchmark::State &state) {
  const EpubFixture &f = epubFixture(int(state.range(0)));
  for (auto _ : state) {
    // Reopened and re-indexed on each pass, so this baseline also pays for file access, as a full
    // open does.
    QFile file(f.path);
    file.open(QIODevice::ReadOnly);
    const ZipIndex index = ZipIndex::read(file);
    qint64 units = 0;
    for (const ZipEntryInfo &e : index.entries) {
      // Matches by suffix, so the small nav.xhtml is included; the extraction benchmark filters on
      // OEBPS/Text/ and leaves it out.
      if (!e.name.endsWith(QStringLiteral(".xhtml")))
        continue;
      const QString s = TextCodecs::decode(extractZipEntry(file, e), u"utf-8");
      units += s.size();
    }
    benchmark::DoNotOptimize(units);
  }
  setEpubCounters(state, f);
}

// The XHTML extraction alone (decode included), the bulk of a text open.
void BM_EpubXhtmlExtractOnly(benchmark::State &state) {
  const EpubFixture &f = epubFixture(int(state.range(0)));
  // Filled before the timing loop, so reading and inflating stay out of the figure and only
  // decoding and extraction are measured.
  QList<QByteArray> docs;
  {
    QFile file(f.path);
    file.open(QIODevice::ReadOnly);
    const ZipIndex index = ZipIndex::read(file);
    for (const ZipEntryInfo &e : index.entries)
      if (e.name.startsWith(QStringLiteral("OEBPS/Text/")))
        docs.append(extractZipEntry(file, e));
  }
  for (auto _ : state) {
    qint64 units = 0;
    for (const QByteArray &d : docs)
      units += extractXhtml(TextCodecs::decode(d, u"utf-8")).text.size();
    benchmark::DoNotOptimize(units);
  }
  setEpubCounters(state, f);
}

// Joins the inflated documents into one buffer beforehand, then counts newlines: a bare scan of
// the bytes in memory.
void BM_EpubMemchrBaseline(benchmark::State &state) {
  const EpubFixture &f = epubFixture(int(state.range(0)));
  QByteArray all;
  {
    QFile file(f.path);
    file.open(QIODevice::ReadOnly);
    const ZipIndex index = ZipIndex::read(file);
    for (const ZipEntryInfo &e : index.entries)
      if (e.name.endsWith(QStringLiteral(".xhtml")))
        all += extractZipEntry(file, e);
  }
  for (auto _ : state) {
    qint64 lines = 0;
    // Each hit is stepped over by ++p. For "a\nb\n" the hits are at 1 and 3, then p equals end,
    // the length is 0, memchr returns null and the loop stops with 2 lines.
    for (const char *p = all.constData(), *end = p + all.size();
         (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))); ++p)
      ++lines;
    benchmark::DoNotOptimize(lines);
  }
  setEpubCounters(state, f);
}

// ---- PDF ----

QString pdfFixture() {
  static const QString path = [] {
    const QString p = tempRoot() + QStringLiteral("/book500.pdf");
    QPdfWriter writer(p);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dpi one drawing unit is one point, so the 48 baselines run from 50 to 50 + 47 * 15 =
    // 755 and the page number sits below them at 820.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    painter.setFont(font);
    Rng rng{7};
    for (int page = 0; page < 500; ++page) {
      // The writer starts with a page already open; a call before the first page too would leave
      // it blank and make 501.
      if (page)
        writer.newPage();
      int y = 50;
      for (int line = 0; line < 48; ++line, y += 15)
        painter.drawText(50, y, QString::fromUtf8(sentence(rng, kEnWords, 21, 11 + rng.below(3))));
      painter.drawText(290, 820, QString::number(page + 1));
    }
    // Ending the painter completes the PDF, so the returned path names a finished file.
    painter.end();
    return p;
  }();
  return path;
}

void BM_PdfOpenAsText(benchmark::State &state) {
  const QString path = pdfFixture();
  qint64 chars = 0;
  for (auto _ : state) {
    const PdfOpenResult r = openPdfSync(path);
    chars = r.text.text.size();
  }
  // 500 has to match the page count in pdfFixture(); three iterations in 6 s would show 250
  // pages/s.
  state.counters["pages/s"] = benchmark::Counter(500, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["text_kchars"] = double(chars) / 1e3;
}

void BM_PdfToTextTool(benchmark::State &state) {
  // Looked up before the fixture is requested, so a skipped run does not build the PDF on its
  // account.
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (tool.isEmpty()) {
    state.SkipWithError("pdftotext not installed (apt-get install poppler-utils)");
    return;
  }
  const QString path = pdfFixture();
  const QString out = tempRoot() + QStringLiteral("/book500.txt");
  for (auto _ : state) {
    QProcess p;
    p.start(tool, {QStringLiteral("-q"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, out});
    // waitForFinished() is false when the program did not start or ran over 120 seconds; the exit
    // code is looked at only once it has ended. Process start-up is part of the measured time.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
      state.SkipWithError("pdftotext failed");
      return;
    }
  }
  state.counters["pages/s"] = benchmark::Counter(500, benchmark::Counter::kIsIterationInvariantRate);
  // Counts bytes of the output file, which each pass overwrites. The drawn text is ASCII, one byte
  // per character in UTF-8, so the figure is comparable with the loader's.
  state.counters["text_kchars"] = double(QFileInfo(out).size()) / 1e3;
}

// The argument reaches epubFixture() through state.range(0): 0 is the book with pictures, 1 the
// one without.
BENCHMARK(BM_EpubOpenAsText)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("xhtml_only")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EpubInflateAndDecodeOnly)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("xhtml_only")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EpubXhtmlExtractOnly)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("xhtml_only")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The only benchmark here without UseRealTime, so its rate is taken over CPU time; its loop does
// no file access.
BENCHMARK(BM_EpubMemchrBaseline)->Arg(0)->Arg(1)->ArgName("xhtml_only")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfOpenAsText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time matters here, since the work happens in a child process that this process's CPU time
// would miss.
BENCHMARK(BM_PdfToTextTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// The platform variable must be set before QGuiApplication is constructed, which is when Qt picks
// its platform plugin; a value already in the environment is kept.
int main(int argc, char **argv) {
  // Fonts for the PDF writer; no window is ever shown.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  setPdfEngineModuleFile(QStringLiteral(PARVEL_PDF_MODULE));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
