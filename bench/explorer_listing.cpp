// The explorer tab on a folder of 50,000 files (PARVEL_BENCH_FILES): the time from entering it to
// its first rows painted, to the whole folder shown sorted (the rows in view
// with their sizes, checked) and to every row's size read (a real tab, in a
// real window when QT_QPA_PLATFORM names one, else offscreen), and the tab's
// listing job, from its first read to its last stat, beside `ls -f | sort`
// over the same folder, interleaved, in one run: medians and min–max of wall
// time and of CPU time (the job's threads, the harness waiting on them; the
// peer's processes). ROUNDS sets the rounds (5).
// A small program, not a Google Benchmark: the peer is a process.
#include "application/explorer/explorer_listing.h"
#include "application/providers/app_providers.h"
#include "core/util/memory_hint.h"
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
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

using namespace parvel;

namespace {

// PARVEL_BENCH_FILES sets another count (200000, say).
const int kFiles = [] {
  const int n = qEnvironmentVariableIntValue("PARVEL_BENCH_FILES");
  return n > 0 ? n : 50'000;
}();

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// "median ms (min–max)".
QByteArray figure(const std::vector<double> &v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return QStringLiteral("%1 ms (%2–%3)")
      .arg(median(v), 7, 'f', 1)
      .arg(*lo, 0, 'f', 1)
      .arg(*hi, 0, 'f', 1)
      .toUtf8();
}

double cpuMs(int who) {
  rusage u{};
  ::getrusage(who, &u);
  const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Timed {
  double wall = 0, cpu = 0;
  double firstBatch = 0; // the job's first batch handed over
  double handedOver = 0; // the whole folder handed over in order
};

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

// The peer's wall time and the CPU time of its processes (sh, ls, sort).
Timed peerRun(const QString &folder) {
  const double cpu0 = cpuMs(RUSAGE_CHILDREN);
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("ls -f \"$1\" | sort > /dev/null"),
                                 QStringLiteral("sh"), folder});
  p.waitForFinished(-1);
  return {t.nsecsElapsed() / 1e6, cpuMs(RUSAGE_CHILDREN) - cpu0};
}

// The job the tab runs (streamFolder's body, its stats of rows out of view
// read after the folder is handed over when the order needs none), from the
// first read to every size and time read; its CPU is every thread's of this
// process, the calling one blocked in the job meanwhile.
Timed listingRun(const QString &folder, const QString &sort) {
  const double cpu0 = cpuMs(RUSAGE_SELF);
  QElapsedTimer t;
  t.start();
  qsizetype rows = 0;
  double firstBatch = -1, handedOver = -1;
  bool sized = false;
  const explorer::StatsLater later; // the view at its top
  explorer::streamFolderSync(
      folder, sort, {},
      [&](explorer::ListingBatch b) {
        if (firstBatch < 0)
          firstBatch = t.nsecsElapsed() / 1e6;
        if (b.last)
          handedOver = t.nsecsElapsed() / 1e6;
        rows += b.entries.size();
        if (b.last || b.filled)
          sized = std::all_of(b.arranged.cbegin(), b.arranged.cend(),
                              [](const explorer::Entry &e) { return e.size >= 0; });
        return true;
      },
      explorer::kFirstBatch, &later);
  const Timed done{t.nsecsElapsed() / 1e6, cpuMs(RUSAGE_SELF) - cpu0, firstBatch, handedOver};
  if (!sized) {
    std::fprintf(stderr, "OUTPUT CHECK FAILED: the listing job left rows without their sizes\n");
    std::exit(1);
  }
  if (rows != kFiles) {
    std::fprintf(stderr, "OUTPUT CHECK FAILED: the listing job gave %lld rows of %d\n", qlonglong(rows),
                 kFiles);
    std::exit(1);
  }
  return done;
}

// The entries the peer lists (ls -f also gives "." and ".."), once, untimed.
qsizetype peerEntries(const QString &folder) {
  QProcess p;
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("ls -f \"$1\" | sort | wc -l"),
                                 QStringLiteral("sh"), folder});
  p.waitForFinished(-1);
  return p.readAllStandardOutput().trimmed().toLongLong() - 2;
}

} // namespace

int main(int argc, char **argv) {
  tuneAllocator(); // as the application's own start does
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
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

  if (const qsizetype listed = peerEntries(folder); listed != kFiles) {
    std::fprintf(stderr, "OUTPUT CHECK FAILED: ls -f | sort gave %lld entries of %d\n", qlonglong(listed),
                 kFiles);
    return 1;
  }
  const int rounds = std::max(1, qEnvironmentVariableIntValue("ROUNDS") ?: 5);
  std::vector<double> first, inTab, sizedInTab, whole, wholeCpu, wholeFirst, wholeOver, byDate, peer, peerCpu;
  for (int round = 0; round < rounds; ++round) {
    const Timed p = peerRun(folder);
    peer.push_back(p.wall);
    peerCpu.push_back(p.cpu);
    const Timed w = listingRun(folder, QStringLiteral("name"));
    whole.push_back(w.wall);
    wholeCpu.push_back(w.cpu);
    wholeFirst.push_back(w.firstBatch);
    wholeOver.push_back(w.handedOver);
    byDate.push_back(listingRun(folder, QStringLiteral("date")).wall);
    // The tab: from entering the folder to its first rows painted.
    tab.enter(tmp.path());
    while (tab.listing())
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer t;
    t.start();
    tab.enter(folder);
    // Idle until the first batch is posted, as the application waits: a
    // loop polling with a time limit kept the GUI thread from returning
    // until the whole listing was done on two CPUs.
    while (tab.model()->rowCount() == 0)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tab.list()->viewport()->repaint();
    first.push_back(t.nsecsElapsed() / 1e6);
    while (tab.listing()) // idle until the next batch is posted, as the application waits
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tab.list()->viewport()->repaint();
    inTab.push_back(t.nsecsElapsed() / 1e6);
    if (tab.model()->rowCount() != kFiles) {
      std::fprintf(stderr, "OUTPUT CHECK FAILED: the tab shows %d rows of %d\n", tab.model()->rowCount(),
                   kFiles);
      return 1;
    }
    // The rows painted show their sizes; every row has one once the tab is filled.
    const int top = tab.list()->indexAt(QPoint(1, 1)).row();
    const int bottom = tab.list()->indexAt(tab.list()->viewport()->rect().bottomLeft() + QPoint(1, -1)).row();
    for (int i = std::max(0, top); i <= (bottom < 0 ? kFiles - 1 : bottom); ++i)
      if (tab.model()->row(i).subtitle.isEmpty()) {
        std::fprintf(stderr, "OUTPUT CHECK FAILED: row %d in view is shown without its size\n", i);
        return 1;
      }
    while (tab.filling())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    sizedInTab.push_back(t.nsecsElapsed() / 1e6);
    for (int i = 0; i < kFiles; ++i)
      if (tab.model()->entryAt(i).size < 0) {
        std::fprintf(stderr, "OUTPUT CHECK FAILED: row %d has no size once the tab is filled\n", i);
        return 1;
      }
  }
  std::printf("output check: the job, the tab and ls -f | sort each give %d entries\n", kFiles);
  std::printf("explorer listing, %d files, median (min–max) of %d rounds\n", kFiles, rounds);
  std::printf("  first rows painted (tab)        %s   (target < 100 ms)\n", figure(first).constData());
  std::printf("  whole folder shown sorted (tab) %s\n", figure(inTab).constData());
  std::printf("  every size read (tab)           %s\n", figure(sizedInTab).constData());
  std::printf("  whole listing job, by name      wall %s  cpu %s\n", figure(whole).constData(),
              figure(wholeCpu).constData());
  std::printf("  its first batch, by name        wall %s\n", figure(wholeFirst).constData());
  std::printf("  its whole folder, by name       wall %s\n", figure(wholeOver).constData());
  std::printf("  whole listing job, by date      wall %s\n", figure(byDate).constData());
  std::printf("  peer: ls -f | sort              wall %s  cpu %s\n", figure(peer).constData(),
              figure(peerCpu).constData());
  std::printf("  ratio tab shown / peer          wall %.2f   (target <= 1.0)\n",
              median(inTab) / median(peer));
  std::printf("  ratio listing / peer            wall %.2f  cpu %.2f\n", median(whole) / median(peer),
              median(wholeCpu) / median(peerCpu));
  return 0;
}
