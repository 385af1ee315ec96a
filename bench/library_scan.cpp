// Scanning a library root of 100,000 files in 5,000 folders, against
// `find | wc -l` on the same tree in the same run (the walk alone, which
// reads no metadata), and `find -printf` of size and time (the walk plus a stat
// of every file, which the scan does only for files of a known kind). Writing
// the resulting index to the store is measured too. The tree lives in $TMPDIR;
// the page cache is warm after the first run.
#include "data/local/files/library_scanner.h"
#include "data/local/store/local_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace parvel;

namespace {

constexpr int kTopFolders = 50;
constexpr int kSubFolders = 99; // per top folder: 50 + 50 * 99 = 5,000 folders
constexpr int kFiles = 100000;

// File names of a comic and novel library; one in eight is of no known kind.
const char *const kExtensions[] = {".txt", ".zip", ".jpg", ".epub", ".cbz", ".png", ".pdf", ".nfo"};

struct TreeFixture {
  QTemporaryDir dir;
  QStringList folders;
  int files = 0;

  TreeFixture() {
    for (int t = 0; t < kTopFolders; ++t) {
      const QString top = dir.path() + QStringLiteral("/Series %1").arg(t);
      folders.append(top);
      for (int s = 0; s < kSubFolders; ++s)
        folders.append(top + QStringLiteral("/Vol %1").arg(s + 1));
    }
    for (const QString &f : std::as_const(folders))
      QDir().mkpath(f);
    for (int i = 0; i < kFiles; ++i) {
      QFile file(folders[i % folders.size()] +
                 QStringLiteral("/%1화%2").arg(i).arg(QLatin1StringView(kExtensions[i % 8])));
      if (file.open(QIODevice::WriteOnly)) {
        file.write("x");
        ++files;
      }
    }
  }
};

TreeFixture &tree() {
  static TreeFixture t;
  return t;
}

void BM_ScanFolderSync(benchmark::State &state) {
  const QString root = tree().dir.path();
  qint64 entries = 0;
  for (auto _ : state) {
    const QList<ScanEntry> scanned = scanFolderSync(root);
    entries = scanned.size();
    benchmark::DoNotOptimize(scanned.data());
  }
  state.counters["entries"] = double(entries);
  state.counters["names/s"] =
      benchmark::Counter(double(state.iterations()) * (tree().files + 5000), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanFolderSync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void runShell(benchmark::State &state, const char *script) {
  const QString root = tree().dir.path();
  qint64 lines = 0;
  for (auto _ : state) {
    QProcess p;
    // The path goes in as an argument, never as part of the script.
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QString::fromLatin1(script), QStringLiteral("sh"), root});
    p.waitForFinished(-1);
    lines = p.readAllStandardOutput().trimmed().toLongLong();
  }
  state.counters["entries"] = double(lines);
  state.counters["names/s"] =
      benchmark::Counter(double(state.iterations()) * (tree().files + 5000), benchmark::Counter::kIsRate);
}

void BM_FindWcL(benchmark::State &state) {
  runShell(state, "find \"$1\" | wc -l");
}
BENCHMARK(BM_FindWcL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FindPrintfSizeTime(benchmark::State &state) {
  runShell(state, "find \"$1\" -printf '%s %T@\\n' | wc -l");
}
BENCHMARK(BM_FindPrintfSizeTime)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ApplyScan(benchmark::State &state) {
  const QList<ScanEntry> entries = scanFolderSync(tree().dir.path());
  QTemporaryDir support;
  LocalStore store;
  store.init(support.path());
  const qint64 id = store.addLibraryRoot(tree().dir.path());
  for (auto _ : state)
    store.applyScan(id, entries);
  state.counters["entries"] = double(entries.size());
  state.SetItemsProcessed(state.iterations() * entries.size());
}
BENCHMARK(BM_ApplyScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  tree(); // build the tree before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
