// The explorer tab on a folder of 50,000 files: the time from entering it to
// its first rows painted and to the whole folder shown sorted (a real tab,
// offscreen), and the tab's listing job, whole and sorted, beside
// `ls -f | sort` over the same folder, interleaved, in one run.
// A small program, not a Google Benchmark: the peer is a process.
#include "application/explorer/explorer_listing.h"
#include "application/providers/app_providers.h"
#include "data/local/store/local_store.h"
#include "presentation/explorer/explorer_list_model.h"
#include "presentation/explorer/explorer_tab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace parvel;

namespace {

constexpr int kFiles = 50'000;
constexpr int kRounds = 7;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void makeFolder(const QString &folder) {
  QRandomGenerator rng(7);
  for (int i = 0; i < kFiles; ++i) {
    // Names of a series with episode numbers and a few words, in no order.
    const QString name = QStringLiteral("제%1화 %2 story.txt").arg(rng.bounded(1'000'000)).arg(i);
    QFile f(folder + u'/' + name);
    if (!f.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "cannot create %s\n", qPrintable(f.fileName()));
      std::exit(1);
    }
    f.write("x", 1 + i % 3);
  }
}

double peerMs(const QString &folder) {
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("ls -f \"$1\" | sort > /dev/null"),
                                 QStringLiteral("sh"), folder});
  p.waitForFinished(-1);
  return t.nsecsElapsed() / 1e6;
}

// The job the tab runs (streamFolder's body), from the first read to the
// whole folder arranged.
double listingMs(const QString &folder, const QString &sort) {
  QElapsedTimer t;
  t.start();
  qsizetype rows = 0;
  explorer::streamFolderSync(folder, sort, {}, [&rows](explorer::ListingBatch b) {
    rows += b.entries.size();
    return true;
  });
  const double ms = t.nsecsElapsed() / 1e6;
  if (rows != kFiles)
    std::fprintf(stderr, "listed %lld\n", qlonglong(rows));
  return ms;
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir tmp;
  const QString folder = tmp.filePath(QStringLiteral("big"));
  QDir().mkpath(folder);
  makeFolder(folder);

  LocalStore store;
  store.init(tmp.filePath(QStringLiteral("support")));
  ProviderContainer providers({localStoreProvider.overrideWithValue(&store)});
  ExplorerTab tab(providers);
  tab.resize(720, 900);
  tab.show();
  QApplication::processEvents();

  std::vector<double> first, inTab, whole, byDate, peer;
  for (int round = 0; round < kRounds; ++round) {
    peer.push_back(peerMs(folder));
    whole.push_back(listingMs(folder, QStringLiteral("name")));
    byDate.push_back(listingMs(folder, QStringLiteral("date")));
    // The tab: from entering the folder to its first rows painted.
    tab.enter(tmp.path());
    while (tab.listing())
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer t;
    t.start();
    tab.enter(folder);
    while (tab.model()->rowCount() == 0)
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    tab.list()->viewport()->repaint();
    first.push_back(t.nsecsElapsed() / 1e6);
    while (tab.listing()) // idle until the next batch is posted, as the application waits
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tab.list()->viewport()->repaint();
    inTab.push_back(t.nsecsElapsed() / 1e6);
    if (tab.model()->rowCount() != kFiles)
      std::fprintf(stderr, "tab shows %d rows\n", tab.model()->rowCount());
  }
  const double p = median(peer), w = median(whole);
  std::printf("explorer listing, %d files, median of %d rounds\n", kFiles, kRounds);
  std::printf("  first rows painted (tab)        %8.1f ms   (target < 100 ms)\n", median(first));
  std::printf("  whole folder shown sorted (tab) %8.1f ms\n", median(inTab));
  std::printf("  whole listing job, by name      %8.1f ms\n", w);
  std::printf("  whole listing job, by date      %8.1f ms\n", median(byDate));
  std::printf("  peer: ls -f | sort              %8.1f ms\n", p);
  std::printf("  ratio listing / peer            %8.2f     (target <= 2)\n", w / p);
  return 0;
}
