// The explorer's name search over 100,000 files in 200 folders beside
// `find -iname` over the same tree, interleaved, in one run: the walk the
// search runs with its caps lifted (the same per-entry work over every entry,
// so the ratio compares like with like), and the tab's search as it runs (it
// stops after 50,000 examined entries or 300 results).
// A small program, not a Google Benchmark: the peer is a process.
#include "application/explorer/explorer_listing.h"
#include "data/local/files/tree_walk.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

using namespace parvel;

namespace {

using bench::median;

constexpr int kFolders = 200;
constexpr int kPerFolder = 500;
constexpr int kRounds = 7;

int peerHits = 0;
double peerMs(const QString &root) {
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start(QStringLiteral("find"), {root, QStringLiteral("-iname"), QStringLiteral("*needle*")});
  p.waitForFinished(-1);
  const double ms = t.nsecsElapsed() / 1e6;
  peerHits = int(p.readAllStandardOutput().count('\n'));
  return ms;
}

int walkHits = 0;
// The search's walk and name test over every entry.
double walkMs(const QString &root) {
  QElapsedTimer t;
  t.start();
  const QString query = QStringLiteral("needle");
  QStringList hits;
  walkTree(root, std::numeric_limits<qint64>::max(), [&](const TreeEntry &e) {
    if (e.name().toLower().contains(query))
      hits << e.path();
    return WalkStep::Go;
  });
  walkHits = int(hits.size());
  return t.nsecsElapsed() / 1e6;
}

double tabSearchMs(const QString &root) {
  QElapsedTimer t;
  t.start();
  const explorer::SearchOutcome found = explorer::searchSync(root, QStringLiteral("NEEDLE"), {});
  (void)found;
  return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir tmp;
  const QString root = tmp.filePath(QStringLiteral("tree"));
  for (int d = 0; d < kFolders; ++d) {
    const QString folder = root + QStringLiteral("/series %1/vol").arg(d);
    QDir().mkpath(folder);
    for (int i = 0; i < kPerFolder; ++i) {
      const bool hit = (d * kPerFolder + i) % 2000 == 0;
      QFile f(folder + QStringLiteral("/%1 제%2화 %3.txt")
                           .arg(hit ? QStringLiteral("Needle") : QStringLiteral("page"))
                           .arg(i)
                           .arg(d));
      if (!f.open(QIODevice::WriteOnly))
        return 1;
    }
  }
  std::vector<double> peer, walk, tab;
  for (int round = 0; round < kRounds; ++round) {
    peer.push_back(peerMs(root));
    walk.push_back(walkMs(root));
    tab.push_back(tabSearchMs(root));
  }
  const double p = median(peer), w = median(walk);
  std::printf("explorer search, %d files in %d folders, median of %d rounds\n", kFolders * kPerFolder,
              kFolders * 2, kRounds);
  std::printf("  walk over every entry            %8.1f ms  (%d hits)\n", w, walkHits);
  std::printf("  peer: find -iname '*needle*'     %8.1f ms  (%d hits)\n", p, peerHits);
  std::printf("  ratio walk / peer                %8.2f     (target <= 2)\n", w / p);
  std::printf("  the tab's search (capped)        %8.1f ms\n", median(tab));
  return 0;
}
