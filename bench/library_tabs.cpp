// The home screen's library tabs over a large library: the books tab with
// 10,000 books and 500 series (first paint, scroll frames, one filter
// keystroke), the folder tab's name search over 100,000 scanned files, and the
// GUI thread's longest stall while a rescan of 100,000 files is walked and stored.
// Each figure stands beside its bare baseline in the same run: an empty list
// view painted, and the search's SQL query alone through the store.
#include "application/library/library_scans.h"
#include "application/providers/app_providers.h"
#include "data/local/store/local_store.h"
#include "presentation/library_screen/books_tab.h"
#include "presentation/library_screen/folder_tab.h"
#include "presentation/library_screen/library_rows.h"

#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace parvel;

namespace {

using bench::quantile;
using bench::StepTimer;

constexpr int kBooks = 10'000;
constexpr int kSeries = 500;
constexpr int kFiles = 100'000;

const QString kWords[] = {QStringLiteral("겨울"),  QStringLiteral("역"),   QStringLiteral("바람"),
                          QStringLiteral("river"), QStringLiteral("Long"), QStringLiteral("밤의"),
                          QStringLiteral("노래"),  QStringLiteral("소년"), QStringLiteral("road")};

// One library for the whole run, in a temporary support folder.
struct Library {
  Library() {
    store.init(dir.filePath(QStringLiteral("support")));
    for (int i = 0; i < kBooks; ++i) {
      Book b;
      b.hash = QStringLiteral("%1").arg(i, 64, 16, QChar(u'0'));
      b.title = kWords[i % 9] + u' ' + kWords[(i / 9) % 9] + QStringLiteral(" %1").arg(i);
      b.localPath = QStringLiteral("/library/book%1.txt").arg(i);
      b.encoding = QStringLiteral("utf-8");
      b.charCount = 100'000 + i;
      b.updatedAt = Instant::now();
      store.putBook(b);
      if (i % 3 == 0) {
        ReadingProgress p;
        p.bookHash = b.hash;
        p.charOffset = i * 7 % b.charCount;
        p.updatedAt = Instant::now();
        store.putProgress(p);
      }
    }
    for (int i = 0; i < kSeries; ++i)
      store.addSeries(QStringLiteral("연재 %1").arg(i), QStringLiteral("/library/series%1").arg(i));
    const qint64 root = store.addLibraryRoot(QStringLiteral("/library"));
    QList<ScanEntry> entries;
    entries.reserve(kFiles + kFiles / 100);
    for (int d = 0; d < kFiles / 100; ++d)
      entries.append({QStringLiteral("d%1").arg(d), QString(), QStringLiteral("d%1").arg(d), true,
                      EntryKind::Dir, 0, 0});
    for (int i = 0; i < kFiles; ++i) {
      const QString parent = QStringLiteral("d%1").arg(i / 100);
      const QString name = kWords[i % 9] + QStringLiteral("_%1%.txt").arg(i);
      entries.append({parent + u'/' + name, parent, name, false, EntryKind::Txt, 1000 + i, 1});
    }
    store.applyScan(root, entries);
    container = std::make_unique<ProviderContainer>(
        std::vector<ProviderOverride>{localStoreProvider.overrideWithValue(&store),
                                      syncServiceProvider.overrideWithValue(std::shared_ptr<SyncService>())});
  }
  QTemporaryDir dir;
  LocalStore store;
  std::unique_ptr<ProviderContainer> container;
};

Library &library() {
  static Library lib;
  return lib;
}

void paint(QWidget *viewport, QImage &frame) {
  QPainter p(&frame);
  viewport->render(&p);
}

// A new books tab over the library, shown and painted once.
void BM_BooksTabFirstPaint(benchmark::State &state) {
  Library &lib = library();
  std::vector<double> ms, cpu;
  for (auto _ : state) {
    lib.container->invalidate(libraryProvider);
    StepTimer t;
    BooksTab tab(*lib.container);
    tab.resize(720, 1000);
    tab.show();
    QImage frame(tab.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&frame);
    tab.render(&p);
    ms.push_back(t.wallMs());
    cpu.push_back(t.cpuMs());
    state.SetIterationTime(ms.back() / 1000.0);
  }
  state.counters["median_ms"] = quantile(ms, 0.5);
  state.counters["cpu_median_ms"] = quantile(cpu, 0.5);
  state.counters["max_ms"] = quantile(ms, 1.0);
}
BENCHMARK(BM_BooksTabFirstPaint)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Baseline: an empty list view of the same size, made and painted.
void BM_Baseline_EmptyListFirstPaint(benchmark::State &state) {
  std::vector<double> ms;
  for (auto _ : state) {
    StepTimer t;
    QListView view;
    QStringListModel model;
    view.setModel(&model);
    view.resize(720, 1000);
    view.show();
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&frame);
    view.render(&p);
    ms.push_back(t.wallMs());
    state.SetIterationTime(ms.back() / 1000.0);
  }
  state.counters["median_ms"] = quantile(ms, 0.5);
}
BENCHMARK(BM_Baseline_EmptyListFirstPaint)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// 400 wheel-sized steps down the list, each a painted frame (rows read from
// the store as they come into view).
void BM_BooksTabScrollFrames(benchmark::State &state) {
  Library &lib = library();
  lib.container->invalidate(libraryProvider);
  BooksTab tab(*lib.container);
  tab.resize(720, 1000);
  tab.show();
  QWidget *viewport = tab.list()->viewport();
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  paint(viewport, frame);
  std::vector<double> frames, cpu, bare;
  for (auto _ : state) {
    for (int i = 0; i < 400; ++i) {
      StepTimer t;
      QScrollBar *bar = tab.list()->verticalScrollBar();
      bar->setValue(bar->value() + 120);
      paint(viewport, frame);
      frames.push_back(t.wallMs());
      cpu.push_back(t.cpuMs());
      t.restart();
      paint(viewport, frame); // the same frame again: painting alone
      bare.push_back(t.wallMs());
    }
  }
  state.counters["frame_median_ms"] = quantile(frames, 0.5);
  state.counters["frame_p95_ms"] = quantile(frames, 0.95);
  state.counters["frame_cpu_p95_ms"] = quantile(cpu, 0.95);
  state.counters["repaint_p95_ms"] = quantile(bare, 0.95);
  state.counters["rows_read"] = double(tab.model()->rowsRead());
}
BENCHMARK(BM_BooksTabScrollFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

// Baseline: scrolling an empty list view by the same steps.
void BM_Baseline_EmptyListScrollFrames(benchmark::State &state) {
  QListView view;
  QStringList rows;
  for (int i = 0; i < kBooks; ++i)
    rows << QStringLiteral("row %1").arg(i);
  QStringListModel model(rows);
  view.setModel(&model);
  view.setUniformItemSizes(true);
  view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view.resize(720, 1000);
  view.show();
  QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  paint(view.viewport(), frame);
  std::vector<double> frames;
  for (auto _ : state)
    for (int i = 0; i < 400; ++i) {
      StepTimer t;
      view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + 120);
      paint(view.viewport(), frame);
      frames.push_back(t.wallMs());
    }
  state.counters["frame_median_ms"] = quantile(frames, 0.5);
  state.counters["frame_p95_ms"] = quantile(frames, 0.95);
}
BENCHMARK(BM_Baseline_EmptyListScrollFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

// Typing a filter, one keystroke at a time: the list filtered and painted.
void BM_BooksTabFilterKeystroke(benchmark::State &state) {
  Library &lib = library();
  lib.container->invalidate(libraryProvider);
  BooksTab tab(*lib.container);
  tab.resize(720, 1000);
  tab.show();
  QWidget *viewport = tab.list()->viewport();
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  paint(viewport, frame);
  const QString typed = QStringLiteral("river 12");
  std::vector<double> ms;
  for (auto _ : state) {
    tab.filterField()->clear();
    paint(viewport, frame);
    for (qsizetype k = 1; k <= typed.size(); ++k) {
      StepTimer t;
      tab.filterField()->setText(typed.left(k));
      paint(viewport, frame);
      ms.push_back(t.wallMs());
    }
  }
  state.counters["keystroke_median_ms"] = quantile(ms, 0.5);
  state.counters["keystroke_p95_ms"] = quantile(ms, 0.95);
  state.counters["keystroke_max_ms"] = quantile(ms, 1.0);
}
BENCHMARK(BM_BooksTabFilterKeystroke)->Iterations(5)->Unit(benchmark::kMillisecond);

const QString kQueries[] = {QStringLiteral("river"), QStringLiteral("50%"), QStringLiteral("겨울_1"),
                            QStringLiteral("road_9999"), QStringLiteral("nothing")};

// The folder tab's search: typing a query into its field runs the query and
// shows the hits.
void BM_FolderTabSearch(benchmark::State &state) {
  Library &lib = library();
  FolderTab tab(*lib.container);
  tab.resize(720, 1000);
  tab.show();
  QWidget *viewport = tab.list()->viewport();
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state)
    for (const QString &q : kQueries) {
      StepTimer t;
      tab.searchField()->setText(q);
      paint(viewport, frame);
      ms.push_back(t.wallMs());
      tab.searchField()->clear();
    }
  state.counters["search_median_ms"] = quantile(ms, 0.5);
  state.counters["search_p95_ms"] = quantile(ms, 0.95);
  state.counters["search_max_ms"] = quantile(ms, 1.0);
}
BENCHMARK(BM_FolderTabSearch)->Iterations(10)->Unit(benchmark::kMillisecond);

// Baseline: the search's SQL query alone, through the store.
void BM_Baseline_SearchQuery(benchmark::State &state) {
  Library &lib = library();
  std::vector<double> ms;
  qsizetype hits = 0;
  for (auto _ : state)
    for (const QString &q : kQueries) {
      StepTimer t;
      hits += lib.store.searchEntries(q).size();
      ms.push_back(t.wallMs());
    }
  benchmark::DoNotOptimize(hits);
  state.counters["query_median_ms"] = quantile(ms, 0.5);
  state.counters["query_p95_ms"] = quantile(ms, 0.95);
  state.counters["query_max_ms"] = quantile(ms, 1.0);
}
BENCHMARK(BM_Baseline_SearchQuery)->Iterations(10)->Unit(benchmark::kMillisecond);

// A rescan of a root of 100,000 files (5,000 folders) through the
// application's scans, walked and stored: the longest the GUI thread went
// without running its event loop meanwhile (a 5 ms heartbeat timer), and the
// number of such gaps over 50 ms.
void BM_ScanOf100kFilesGuiStall(benchmark::State &state) {
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("root"));
  for (int d = 0; d < 5000; ++d) {
    const QString folder = root + QStringLiteral("/s%1/v%2").arg(d / 100).arg(d % 100);
    QDir().mkpath(folder);
    for (int f = 0; f < 20; ++f) {
      QFile file(folder + QStringLiteral("/제%1화.txt").arg(f));
      file.open(QIODevice::WriteOnly);
    }
  }
  LocalStore store;
  store.init(dir.filePath(QStringLiteral("support")));
  const qint64 id = store.addLibraryRoot(root);
  LibraryScans scans(store);
  std::vector<double> worst, over, wall;
  for (auto _ : state) {
    QElapsedTimer beat, total;
    double longest = 0;
    int stalls = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      const double gap = double(beat.nsecsElapsed()) / 1e6;
      longest = std::max(longest, gap);
      stalls += gap > 50 ? 1 : 0;
      beat.restart();
    });
    std::optional<qint64> stored;
    // The root is built outside the coroutine: this compiler destroys a
    // braced temporary argument of a coroutine call twice.
    const LibraryRoot libraryRoot{id, root, std::nullopt};
    auto run = [&]() -> QCoro::Task<> { stored = co_await scans.rescan(libraryRoot); };
    total.start();
    beat.start();
    heartbeat.start();
    auto task = run();
    while (!stored)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    heartbeat.stop();
    wall.push_back(double(total.nsecsElapsed()) / 1e6);
    worst.push_back(longest);
    over.push_back(stalls);
    if (*stored < 100'000)
      state.SkipWithError("the scan found too few entries");
  }
  state.counters["scan_stored_median_ms"] = quantile(wall, 0.5);
  state.counters["longest_gui_gap_ms"] = *std::max_element(worst.begin(), worst.end());
  state.counters["gaps_over_50ms"] = *std::max_element(over.begin(), over.end());
}
BENCHMARK(BM_ScanOf100kFilesGuiStall)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return parvel::bench::runWidgetBenchmarks(argc, argv);
}
