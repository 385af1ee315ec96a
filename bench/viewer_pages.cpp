// The image viewer's displays: a page turn with the neighbours decoded ahead,
// a cold 2000 × 3000 JPEG shown in a 1080 × 1620 box against a bare
// QImageReader decode of the same bytes to the same box, a webtoon strip of 1,000 pages scrolled 300 key
// ticks, and the peak memory while paging through 500 pages.

#include "application/viewer/page_decode.h"
#include "application/viewer/page_images.h"
#include "data/local/formats/images/image_page_source.h"
#include "presentation/viewer/paged_image_view.h"
#include "presentation/viewer/webtoon_view.h"

#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <time.h>

namespace parvel {
namespace {

using bench::quantile;
using bench::StepTimer;

QByteArray jpeg(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((seed * 47) % 360, 140, 220));
  QPainter p(&image);
  p.setPen(QPen(Qt::black, std::max(1, w / 80)));
  for (int k = 0; k < 40; ++k)
    p.drawLine(0, (k * h) / 40, w, ((k * 7 + seed) % 40) * h / 40);
  p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString::number(seed));
  p.end();
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "JPG", 85);
  return out;
}

// Pages held in memory (a few distinct pictures cycled), as an extracted archive serves them.
class MemoryPages : public ImagePageSource {
public:
  MemoryPages(int count, QList<QByteArray> pictures) : count_(count), pictures_(std::move(pictures)) {}
  int count() const override { return count_; }
  // Through a const reference: QCoro moves from a non-const lvalue handed to
  // co_return, which would empty the list's picture for its next turn.
  QCoro::Task<QByteArray> page(int i) override {
    const QByteArray &picture = pictures_.at(i % pictures_.size());
    co_return picture;
  }
  QString nameOf(int i) const override { return QString::number(i); }
  void preloadAround(int) override {}
  void dispose() override {}

private:
  int count_;
  QList<QByteArray> pictures_;
};

// Waits for the condition in the event loop, asleep between events: the
// harness's own thread costs nothing while the application's threads work.
bool waitUntil(const std::function<bool()> &cond, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  QTimer wake; // a bound on each sleep, so that the deadline is seen
  wake.start(50);
  while (!cond()) {
    if (t.elapsed() > ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// CPU time of every thread of this process, in ms.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

long statusKb(const char *field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLong();
  return -1;
}

void paintNow(QWidget &w, QImage &frame) {
  QPainter p(&frame);
  w.render(&p);
}

// A turn counts only when the page it turned to is painted, its own picture
// at the view's size; the quantiles are over those turns.
void BM_PageTurnWithNeighboursDecoded(benchmark::State &state) {
  QList<QByteArray> pics;
  for (int i = 0; i < 6; ++i)
    pics << jpeg(1400, 2100, i);
  auto source = std::make_shared<MemoryPages>(60, pics);
  PageImages images(source, 7);
  PagedImageView view(images, [](int i) { return QString::number(i); });
  view.resize(1080, 1600);
  view.show();
  QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
  view.setPage(0);
  waitUntil([&] { return view.pageReady(); });
  std::vector<double> wall, cpu;
  int painted = 0, notReady = 0;
  for (auto _ : state) {
    for (int p = 1; p < 50; ++p) {
      // The neighbour the view asked for, at the box the view has now.
      waitUntil([&] { return images.isReady(p, view.decodeBox(), DecodeFit::inside); });
      StepTimer t;
      const double cpu0 = processCpuMs();
      view.setPage(p);
      const bool ready = view.pageReady() && view.shownPage() == p && !view.shownImage().isNull();
      paintNow(view, frame);
      const double wallMs = t.wallMs(), cpuMs = processCpuMs() - cpu0;
      if (!ready) {
        ++notReady;
        continue;
      }
      ++painted;
      wall.push_back(wallMs);
      cpu.push_back(cpuMs);
    }
  }
  state.counters["turn_p95_ms"] = quantile(wall, 0.95);
  state.counters["turn_median_ms"] = quantile(wall, 0.5);
  state.counters["turn_cpu_p95_ms"] = quantile(cpu, 0.95);
  state.counters["painted"] = painted;
  state.counters["not_ready"] = notReady;
  if (painted == 0)
    state.SkipWithError("no turn was painted");
}
BENCHMARK(BM_PageTurnWithNeighboursDecoded)->Iterations(1)->Unit(benchmark::kMillisecond);

const QByteArray &coldPage() {
  static const QByteArray bytes = jpeg(2000, 3000, 7);
  return bytes;
}

constexpr QSize kColdBox(1080, 1620);

// The peer: QImageReader decoding the same bytes to the same box (the size
// the view shows), on this thread, nothing else. Its wall and thread CPU, ms.
std::pair<double, double> bareDecodeToTheBox() {
  StepTimer t;
  QByteArray copy = coldPage();
  QBuffer b(&copy);
  b.open(QIODevice::ReadOnly);
  QImageReader reader(&b);
  reader.setScaledSize(reader.size().scaled(kColdBox, Qt::KeepAspectRatio));
  const QImage image = reader.read();
  benchmark::DoNotOptimize(image.constBits());
  return {t.wallMs(), t.cpuMs()};
}

// From asking for the page to its first painted frame, in a fresh cache,
// against the bare decode to the same box in the same iteration. The CPU is
// every thread's of this process over that time: the decode worker's and the
// GUI thread's, which sleeps while it waits.
void BM_ColdPage2000x3000At1080(benchmark::State &state) {
  std::vector<double> wall, cpu, peerWall, peerCpu;
  for (auto _ : state) {
    auto source = std::make_shared<MemoryPages>(1, QList<QByteArray>{coldPage()});
    PageImages images(source, 3);
    PagedImageView view(images, [](int i) { return QString::number(i); });
    view.resize(kColdBox);
    view.show();
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    StepTimer t;
    const double cpu0 = processCpuMs();
    view.setPage(0);
    if (!waitUntil([&] { return view.pageReady(); }) || view.shownPage() != 0) {
      state.SkipWithError("the page was not shown");
      return;
    }
    paintNow(view, frame);
    wall.push_back(t.wallMs());
    cpu.push_back(processCpuMs() - cpu0);
    const auto [w, c] = bareDecodeToTheBox();
    peerWall.push_back(w);
    peerCpu.push_back(c);
  }
  state.counters["shown_median_ms"] = quantile(wall, 0.5);
  state.counters["shown_min_ms"] = quantile(wall, 0);
  state.counters["shown_max_ms"] = quantile(wall, 1);
  state.counters["shown_p95_ms"] = quantile(wall, 0.95);
  state.counters["cpu_median_ms"] = quantile(cpu, 0.5);
  state.counters["peer_median_ms"] = quantile(peerWall, 0.5);
  state.counters["peer_cpu_median_ms"] = quantile(peerCpu, 0.5);
  state.counters["ratio"] = quantile(wall, 0.5) / quantile(peerWall, 0.5);
}
BENCHMARK(BM_ColdPage2000x3000At1080)->Iterations(30)->Unit(benchmark::kMillisecond);

// QImageReader decoding the same bytes whole, on this thread.
void BM_Baseline_BareQImageReader2000x3000(benchmark::State &state) {
  std::vector<double> wall;
  for (auto _ : state) {
    StepTimer t;
    QByteArray copy = coldPage();
    QBuffer b(&copy);
    b.open(QIODevice::ReadOnly);
    QImageReader reader(&b);
    const QImage image = reader.read();
    benchmark::DoNotOptimize(image.constBits());
    wall.push_back(t.wallMs());
  }
  state.counters["decode_median_ms"] = quantile(wall, 0.5);
}
BENCHMARK(BM_Baseline_BareQImageReader2000x3000)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_WebtoonThousandPages300Ticks(benchmark::State &state) {
  QList<QByteArray> pics;
  for (int i = 0; i < 8; ++i)
    pics << jpeg(800, 1400, i);
  auto source = std::make_shared<MemoryPages>(1000, pics);
  PageImages images(source, 14);
  WebtoonView view(images, 1000, [](int i) { return QString::number(i); });
  view.resize(720, 1280);
  view.show();
  QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
  view.jumpTo(400, 0.0);
  waitUntil([&] { return view.visiblePagesReady(); });
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    for (int i = 0; i < 300; ++i) {
      StepTimer t;
      view.moveBy(19.2 * 4, 1); // four key ticks a frame: 2,400 px/s at 32 ms ticks
      paintNow(view, frame);
      wall.push_back(t.wallMs());
      cpu.push_back(t.cpuMs());
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
  }
  state.counters["frame_p95_ms"] = quantile(wall, 0.95);
  state.counters["frame_median_ms"] = quantile(wall, 0.5);
  state.counters["frame_cpu_p95_ms"] = quantile(cpu, 0.95);
  state.counters["at_page"] = view.anchorIndex();
}
BENCHMARK(BM_WebtoonThousandPages300Ticks)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakMemoryPagingThrough500Pages(benchmark::State &state) {
  QList<QByteArray> pics;
  for (int i = 0; i < 10; ++i)
    pics << jpeg(1600, 2400, i);
  const long before = statusKb("VmRSS:");
  long peak = before;
  qint64 peakCache = 0;
  for (auto _ : state) {
    auto source = std::make_shared<MemoryPages>(500, pics);
    PageImages images(source, 7);
    PagedImageView view(images, [](int i) { return QString::number(i); });
    view.resize(1080, 1620);
    view.show();
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (int p = 0; p < 500; ++p) {
      view.setPage(p);
      waitUntil([&] { return view.pageReady(); });
      paintNow(view, frame);
      peak = std::max(peak, statusKb("VmRSS:"));
      peakCache = std::max(peakCache, images.cachedBytes());
    }
  }
  state.counters["rss_growth_mib"] = double(peak - before) / 1024.0;
  state.counters["decoded_cache_peak_mib"] = double(peakCache) / (1024.0 * 1024.0);
  state.counters["vmhwm_mib"] = double(statusKb("VmHWM:")) / 1024.0;
}
BENCHMARK(BM_PeakMemoryPagingThrough500Pages)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace parvel

int main(int argc, char **argv) {
  return parvel::bench::runWidgetBenchmarks(argc, argv);
}
