// The reader's line list over a book of a million lines and over one line of
// two million characters: first paint, random jumps, and scroll frames with
// search hits and highlights painted. Each figure stands beside a baseline of
// the same work done bare: painting layouts that are already made, and laying
// out one screen of the same text with QTextLayout directly.
#include "core/text/text_index.h"
#include "core/text/text_search.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_line_model.h"

#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <memory>
#include <vector>

using namespace parvel;

namespace {

using bench::quantile;
using bench::StepTimer;

constexpr int kWidth = 800;
constexpr int kHeight = 1000;
constexpr qint64 kLines = 1'000'000;

class Lcg {
public:
  explicit Lcg(quint64 seed) : state_(seed) {}
  quint32 next(quint32 bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return quint32((state_ >> 33) % bound);
  }

private:
  quint64 state_;
};

const char16_t *const kWords[] = {u"하늘은", u"맑고", u"바람이",   u"분다", u"그리고", u"우리는", u"길",
                                  u"위에서", u"오래", u"기다렸다", u"the",  u"river",  u"달빛",   u"아래"};

QString words(Lcg &rng, int count) {
  QString s;
  for (int k = 0; k < count; ++k) {
    if (k)
      s += u' ';
    s += QStringView(kWords[rng.next(std::size(kWords))]);
  }
  return s;
}

// A million lines: paragraphs of 0 to 60 words, an empty line now and then and
// a chapter heading every 2000 lines.
const QString &bookText() {
  static const QString text = [] {
    Lcg rng(42);
    QString t;
    t.reserve(kLines * 90);
    for (qint64 i = 0; i < kLines; ++i) {
      if (i)
        t += u'\n';
      if (i % 2000 == 0)
        t += QStringLiteral("제%1화 새벽").arg(i / 2000 + 1);
      else if (rng.next(9) != 0)
        t += words(rng, 1 + int(rng.next(60)));
    }
    return t;
  }();
  return text;
}

const QString &hugeLine() {
  static const QString text = [] {
    Lcg rng(7);
    QString t;
    t.reserve(2'000'100);
    while (t.size() < 2'000'000) {
      t += words(rng, 1 + int(rng.next(20)));
      t += u' ';
    }
    t.truncate(2'000'000);
    return t;
  }();
  return text;
}

double rssMiB() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly))
    return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0.0;
}

struct Setup {
  explicit Setup(const QString &text) : model(text, buildTextIndex(text)) {
    list.resize(kWidth, kHeight);
    list.show();
    frame = QImage(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  }
  void paint() {
    QPainter p(&frame);
    list.viewport()->render(&p);
  }
  ReaderLineModel model;
  ReaderLineList list;
  QImage frame;
};

void reportCache(benchmark::State &state, const ReaderLineList &list) {
  const PieceCache::Stats s = list.cacheStats();
  state.counters["cache_pieces"] = double(s.pieces);
  state.counters["cache_chars"] = double(s.chars);
  state.counters["cache_max_chars"] = double(s.maxChars);
  state.counters["within_limit"] = s.pieces <= s.maxPieces && s.chars <= s.maxChars ? 1 : 0;
}

// Build a model on the book, then time attaching it at a row and painting once.
void BM_FirstPaint(benchmark::State &state, bool huge) {
  const QString &text = huge ? hugeLine() : bookText();
  Setup s(text);
  s.paint(); // fonts and the offscreen surface warmed
  Lcg rng(3);
  std::vector<double> ms, cpu;
  for (auto _ : state) {
    const qint64 row = huge ? 0 : rng.next(kLines);
    StepTimer t;
    s.list.setModel(&s.model, row);
    s.paint();
    ms.push_back(t.wallMs());
    cpu.push_back(t.cpuMs());
    state.SetIterationTime(ms.back() / 1000.0);
  }
  state.counters["median_ms"] = quantile(ms, 0.5);
  state.counters["max_ms"] = quantile(ms, 1.0);
  state.counters["cpu_median_ms"] = quantile(cpu, 0.5);
  state.counters["cpu_max_ms"] = quantile(cpu, 1.0);
  reportCache(state, s.list);
}
BENCHMARK_CAPTURE(BM_FirstPaint, book_1M_lines, false)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaint, line_2M_chars, true)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// A thousand jumps to random rows and alignments, each followed by a paint.
void BM_RandomJumps(benchmark::State &state) {
  Setup s(bookText());
  s.list.setModel(&s.model, 0);
  s.paint();
  const double rssBefore = rssMiB();
  Lcg rng(11);
  std::vector<double> jump, jumpCpu, frame, frameCpu;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const qint64 row = rng.next(kLines);
      const double alignment = double(rng.next(100)) / 100.0;
      StepTimer t;
      s.list.jumpTo(row, alignment);
      jump.push_back(t.wallMs());
      jumpCpu.push_back(t.cpuMs());
      s.paint();
      frame.push_back(t.wallMs());
      frameCpu.push_back(t.cpuMs());
    }
  }
  state.counters["jump_median_ms"] = quantile(jump, 0.5);
  state.counters["jump_cpu_median_ms"] = quantile(jumpCpu, 0.5);
  state.counters["jump_cpu_p95_ms"] = quantile(jumpCpu, 0.95);
  state.counters["jump+paint_median_ms"] = quantile(frame, 0.5);
  state.counters["jump+paint_cpu_median_ms"] = quantile(frameCpu, 0.5);
  state.counters["jump+paint_cpu_p95_ms"] = quantile(frameCpu, 0.95);
  state.counters["rss_growth_MiB"] = rssMiB() - rssBefore;
  reportCache(state, s.list);
}
BENCHMARK(BM_RandomJumps)->Iterations(1)->Unit(benchmark::kMillisecond);

// 300 wheel ticks (three text lines each) through the part of the book that
// holds 2,000 search hits and 5,000 highlights, each tick a painted frame.
void BM_ScrollFrames(benchmark::State &state, bool huge) {
  const QString &text = huge ? hugeLine() : bookText();
  Setup s(text);
  SearchResult hits = searchText(text, QStringLiteral("바람"), false);
  Lcg rng(5);
  QList<Highlight> highlights;
  const qint64 span = huge ? 400'000 : 2'000'000; // where the scrolling goes
  for (int i = 0; i < 5000; ++i) {
    Highlight h;
    h.startOff = rng.next(quint32(span));
    h.endOff = h.startOff + 5 + rng.next(60);
    h.color = int(rng.next(4));
    highlights.append(h);
  }
  std::sort(highlights.begin(), highlights.end(),
            [](const Highlight &a, const Highlight &b) { return a.startOff < b.startOff; });
  s.model.setHighlights(highlights);
  s.model.setSearch(hits);
  s.model.setColors({0x595C6BC0u, 0x475C6BC0u, 0x66FFD54Fu});
  s.list.setModel(&s.model, 0);
  s.paint();
  std::vector<double> frames, framesCpu, bareCpu;
  const double step = 3 * 17.0 * 1.75;
  for (auto _ : state) {
    for (int i = 0; i < 300; ++i) {
      StepTimer t;
      s.list.scrollBy(step);
      s.paint();
      frames.push_back(t.wallMs());
      framesCpu.push_back(t.cpuMs());
      // The same frame again: every layout is made, only painting remains.
      t.restart();
      s.paint();
      bareCpu.push_back(t.cpuMs());
    }
  }
  state.counters["hits"] = double(hits.matches.size());
  state.counters["frame_median_ms"] = quantile(frames, 0.5);
  state.counters["frame_p95_ms"] = quantile(frames, 0.95);
  state.counters["frame_cpu_median_ms"] = quantile(framesCpu, 0.5);
  state.counters["frame_cpu_p95_ms"] = quantile(framesCpu, 0.95);
  state.counters["frame_cpu_max_ms"] = quantile(framesCpu, 1.0);
  state.counters["bare_paint_cpu_p95_ms"] = quantile(bareCpu, 0.95);
  reportCache(state, s.list);
}
BENCHMARK_CAPTURE(BM_ScrollFrames, book_1M_lines, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrollFrames, line_2M_chars, true)->Iterations(1)->Unit(benchmark::kMillisecond);

// Baseline: one screen of the book's text laid out with QTextLayout directly,
// line by line, as many characters as a screen of the list holds.
void BM_Baseline_RawLayoutOfOneScreen(benchmark::State &state) {
  const QString &text = bookText();
  const TextIndex index = buildTextIndex(text);
  Lcg rng(13);
  QFont font = QApplication::font();
  font.setPointSizeF(17.0 * 0.75);
  std::vector<double> ms;
  for (auto _ : state) {
    const qint64 first = rng.next(kLines - 100);
    StepTimer t;
    double y = 0;
    for (qint64 row = first; y < kHeight; ++row) {
      const qint64 a = index.lineStarts[row];
      const qint64 b = qint64(index.lineStarts[row + 1]) - 1;
      QTextLayout layout(text.mid(a, b - a), font);
      layout.beginLayout();
      for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(kWidth - 40);
        y += 17.0 * 1.75;
      }
      layout.endLayout();
      y += 6;
    }
    ms.push_back(t.cpuMs());
  }
  state.counters["cpu_median_ms"] = quantile(ms, 0.5);
}
BENCHMARK(BM_Baseline_RawLayoutOfOneScreen)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return parvel::bench::runWidgetBenchmarks(argc, argv);
}
