// The in-book search panel on a 1,000,000-line book: what one search costs the
// GUI thread (it only starts a job and later shows the result), the whole
// search from tap to shown list, and the longest stall of the GUI thread while
// it runs, beside the bare core search and memmem over the same UTF-16 bytes.
#include "application/providers/provider_container.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/text/text_search.h"
#include "data/local/store/local_store.h"
#include "presentation/reader/search_panel.h"

#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <memory>
#include <string.h>

using namespace parvel;

namespace {

// Three benchmarks search one shared text for a rare or a common word. The panel benchmark starts
// a search, then pumps the event loop itself until a callback raises a counter; the two baselines
// run the search in a plain loop. All report MiB/s over the text's UTF-16 bytes, so the rates can
// be compared.
constexpr int kLines = 1000 * 1000;

const QString &book() {
  static const QString text = [] {
    QString t;
    // 38 fixed characters, at most 6 digits and a newline make 45 a line, so 48 also covers the
    // few longer lines without regrowing.
    t.reserve(qsizetype(kLines) * 48);
    for (int i = 0; i < kLines; ++i) {
      t += QStringLiteral("그는 천천히 걸었다, and the wind kept blowing ");
      t += QString::number(i);
      if (i % 100000 == 77)
        t += QStringLiteral(" Zephyrine");
      t += QLatin1Char('\n');
    }
    return t;
  }();
  return text;
}

// Members are destroyed in reverse order, so the panel goes before the providers it refers to, and
// those before the store and its folder. The callback captures `this`, so a Panel must stay where
// it was built.
struct Panel {
  QTemporaryDir dir;
  LocalStore store;
  std::unique_ptr<ProviderContainer> providers;
  std::unique_ptr<SearchPanel> panel;
  int results = 0;

  Panel() {
    store.init(dir.filePath("support"));
    providers = std::make_unique<ProviderContainer>(
        std::vector<ProviderOverride>{localStoreProvider.overrideWithValue(&store)});
    // The callback counts an empty result too: `results` says that an answer came, not that
    // anything matched.
    panel = std::make_unique<SearchPanel>(
        *providers, book(), std::nullopt, [](qint64) {}, [this](std::optional<SearchResult>) { ++results; });
    panel->resize(720, 850);
    panel->show();
    QApplication::processEvents();
  }
};

const char16_t *queryOf(int which) {
  return which == 0 ? u"Zephyrine" : u"wind";
}

// Tap to shown list, with the GUI thread's longest gap between 1 ms ticks.
void BM_SearchPanel_TapToList(benchmark::State &state) {
  Panel p;
  const QString query = QString::fromUtf16(queryOf(int(state.range(0))));
  p.panel->queryField()->setText(query);
  double guiStartMs = 0, worstStallMs = 0;
  for (auto _ : state) {
    // Read before the search starts, so even a callback from within runSearch() ends the wait
    // below.
    const int before = p.results;
    QElapsedTimer clock;
    clock.start();
    p.panel->runSearch();
    guiStartMs = std::max(guiStartMs, clock.nsecsElapsed() / 1e6);
    // Taken after runSearch() returns, which keeps the starting cost out of the stall figure.
    qint64 last = clock.nsecsElapsed();
    while (p.results == before) {
      // The 1 ms limit cannot interrupt a handler: one that takes 12 ms shows up as a gap of at
      // least 12.
      QApplication::processEvents(QEventLoop::AllEvents, 1);
      const qint64 now = clock.nsecsElapsed();
      worstStallMs = std::max(worstStallMs, (now - last) / 1e6);
      last = now;
    }
    QApplication::processEvents();
  }
  state.counters["gui_ms_to_start"] = guiStartMs;
  state.counters["gui_worst_stall_ms"] = worstStallMs;
  state.counters["MiB/s"] = benchmark::Counter(double(book().size() * 2) * state.iterations() / (1 << 20),
                                               benchmark::Counter::kIsRate);
}
// Wall time, because the GUI thread's CPU time would leave out work done on another thread.
BENCHMARK(BM_SearchPanel_TapToList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_CoreSearchOnly(benchmark::State &state) {
  const QString query = QString::fromUtf16(queryOf(int(state.range(0))));
  for (auto _ : state)
    benchmark::DoNotOptimize(searchText(book(), query, false));
  state.counters["MiB/s"] = benchmark::Counter(double(book().size() * 2) * state.iterations() / (1 << 20),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Baseline_CoreSearchOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Baseline_MemmemUtf16(benchmark::State &state) {
  const QString query = QString::fromUtf16(queryOf(0));
  const char *hay = reinterpret_cast<const char *>(book().constData());
  const size_t size = size_t(book().size()) * 2;
  for (auto _ : state) {
    size_t found = 0;
    const char *at = hay;
    while (const void *hit =
               memmem(at, size - size_t(at - hay), query.constData(), size_t(query.size()) * 2)) {
      ++found;
      // Moves on one UTF-16 unit, not the whole match, so overlapping hits would count as well.
      at = static_cast<const char *>(hit) + 2;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["MiB/s"] =
      benchmark::Counter(double(size) * state.iterations() / (1 << 20), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Baseline_MemmemUtf16)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return parvel::bench::runWidgetBenchmarks(argc, argv);
}
