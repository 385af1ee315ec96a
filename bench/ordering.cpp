// Name ordering: naturalCompare against plain code-unit order (the
// speed-of-light for comparing the same strings), and the episode reading.
#include "core/util/natural_order.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

using namespace parvel;

namespace {

// Times the name comparisons and the episode reading on generated file names, with plain
// comparisons of the same strings beside them. The sorts and the episode reading draw their input
// from here, and the fixed seed gives equal lists for equal n, so their figures can be set side by
// side. The four name shapes take turns by index: v = 1234 gives "Vol 34 - Chapter 1234" in the
// first shape and "IMG_001234.jpg" in the third.
QStringList names(int n) {
  QRandomGenerator rng(42);
  QStringList out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    const quint32 v = rng.bounded(100000);
    switch (i % 4) {
    case 0:
      out << QStringLiteral("Series Title Vol %1 - Chapter %2.zip").arg(v % 40).arg(v);
      break;
    case 1:
      out << QString::fromUtf16(u"어느 소설 제%1화 (수정).txt").arg(v);
      break;
    case 2:
      out << QStringLiteral("IMG_%1.jpg").arg(v, 6, 10, QLatin1Char('0'));
      break;
    default:
      out << QStringLiteral("page%1").arg(v);
      break;
    }
  }
  return out;
}

void BM_SortNatural(benchmark::State &state) {
  const QStringList input = names(int(state.range(0)));
  for (auto _ : state) {
    // The assignment only shares the list; the non-const begin() below detaches it, so input stays
    // unsorted for the next round. That copy is inside the timing here and in the other sorts
    // alike.
    QStringList v = input;
    std::sort(v.begin(), v.end(),
              [](const QString &a, const QString &b) { return naturalCompare(a, b) < 0; });
    benchmark::DoNotOptimize(v.constData());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortCodeUnits(benchmark::State &state) {
  const QStringList input = names(int(state.range(0)));
  for (auto _ : state) {
    QStringList v = input;
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.constData());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Two long names that differ only at the end: the whole walk is paid.
QString longName(char last) {
  QString s;
  for (int i = 0; i < 100; ++i)
    s += QStringLiteral("part%1 ").arg(i);
  return s + QLatin1Char(last);
}

void BM_CompareLongNatural(benchmark::State &state) {
  const QString a = longName('a'), b = longName('b');
  for (auto _ : state)
    benchmark::DoNotOptimize(naturalCompare(a, b));
  // Ten parts of 6 units, ninety of 7 and the last letter make 691 units; at 2 bytes a unit and
  // two strings, 2764 bytes a comparison.
  state.SetBytesProcessed(state.iterations() * a.size() * 2 * 2);
}

void BM_CompareLongMemcmp(benchmark::State &state) {
  const QString a = longName('a'), b = longName('b');
  for (auto _ : state) {
    // Makes the compiler assume the text may have changed, so it can't compute the memcmp once and
    // reuse the result.
    benchmark::DoNotOptimize(a.constData());
    benchmark::DoNotOptimize(std::memcmp(a.constData(), b.constData(), size_t(a.size()) * 2));
  }
  state.SetBytesProcessed(state.iterations() * a.size() * 2 * 2);
}

void BM_EpisodeStartNumber(benchmark::State &state) {
  const QStringList input = names(1000);
  for (auto _ : state)
    for (const QString &n : input)
      benchmark::DoNotOptimize(episodeStartNumber(n));
  state.SetItemsProcessed(state.iterations() * input.size());
}

void BM_SortEpisode(benchmark::State &state) {
  const QStringList input = names(int(state.range(0)));
  for (auto _ : state) {
    QStringList v = input;
    std::sort(v.begin(), v.end(),
              [](const QString &a, const QString &b) { return episodeCompare(a, b) < 0; });
    benchmark::DoNotOptimize(v.constData());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_SortNatural)->Arg(10000);
BENCHMARK(BM_SortCodeUnits)->Arg(10000);
BENCHMARK(BM_CompareLongNatural);
BENCHMARK(BM_CompareLongMemcmp);
BENCHMARK(BM_EpisodeStartNumber);
// A sort needs about log2 n comparisons per item, roughly 10 here against 13 at 10000, so items
// per second don't compare directly across the two sizes.
BENCHMARK(BM_SortEpisode)->Arg(1000);
BENCHMARK_MAIN();
