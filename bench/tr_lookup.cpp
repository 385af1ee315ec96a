// UI translation look-ups: tr against a bare QHash<QString, QString> find of
// the same keys, the least a table look-up can cost.
#include "core/i18n/tr.h"
#include "core/i18n/tr_tables.h"

#include <QHash>
#include <QString>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Each key is copied into its own QString, so building strings stays out of the timed loops.
std::vector<QString> sampleKeys() {
  std::vector<QString> keys;
  for (const auto &r : parvel::i18n::uiTexts())
    keys.emplace_back(reinterpret_cast<const QChar *>(r.key.data()), qsizetype(r.key.size()));
  return keys;
}

void BM_TrEnglish(benchmark::State &state) {
  // The language is shared state that tr reads, so it is set before the loop.
  parvel::setAppLang(parvel::AppLang::en);
  const auto keys = sampleKeys();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parvel::tr(keys[i]));
    // Walks through all keys in turn instead of repeating one; an empty table would make this a
    // division by zero.
    i = (i + 1) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrEnglish);

void BM_BareHashFind(benchmark::State &state) {
  const auto keys = sampleKeys();
  QHash<QString, QString> hash;
  // The key doubles as the value, since only the cost of finding it matters.
  for (const QString &k : keys)
    hash.insert(k, k);
  std::size_t i = 0;
  for (auto _ : state) {
    // value() returns a QString by value, so that copy is part of the baseline.
    benchmark::DoNotOptimize(hash.value(keys[i]));
    i = (i + 1) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareHashFind);

void BM_TrfTwoPlaceholders(benchmark::State &state) {
  parvel::setAppLang(parvel::AppLang::en);
  const QString source = QStringLiteral("{n}/{total}쪽");
  // The argument list is built in each pass and is timed with the call.
  for (auto _ : state)
    benchmark::DoNotOptimize(
        parvel::trf(source, {{QStringLiteral("n"), 12}, {QStringLiteral("total"), 345}}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrfTwoPlaceholders);

} // namespace

BENCHMARK_MAIN();
