// The thumbnail grid of a 500-page CBZ of 2000 x 3000 JPEG pages, as the
// viewer opens it (a real sheet, offscreen, over the archive's page source
// and a fresh disk cache): from opening the sheet until every page has its
// thumbnail stored and every cell in view shows its picture. Beside it, the
// same pages as files thumbnailed by six vipsthumbnail processes sharing
// them (xargs -P6, as many as the grid's builds at once), interleaved round
// by round. Wall time and CPU time on both sides: the application's threads
// (the GUI thread sleeps while it waits) against the peer's processes.
// A small program, not a Google Benchmark: the peer is a process.
#include "application/viewer/page_thumbnails.h"
#include "core/util/memory_hint.h"
#include "data/local/formats/images/archive_image_source.h"
#include "data/local/thumbs/thumbnail_cache.h"
#include "presentation/viewer/thumbnail_grid_sheet.h"
#include "scan_page.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

using namespace parvel;

namespace {

constexpr int kPages = 500;
constexpr int kDistinct = 25;
constexpr int kRounds = 5;

struct Run {
  double wallMs = 0;
  double cpuMs = 0;
};

double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The book as a CBZ (stored, as scans usually are) and the same pages as files.
void makeBook(const QString &cbz, const QString &folder) {
  QList<QByteArray> pictures;
  for (int s = 0; s < kDistinct; ++s)
    pictures.append(bench::scanPage(s));
  QDir().mkpath(folder);
  int error = 0;
  zip_t *zip = zip_open(QFile::encodeName(cbz).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(cbz));
    std::exit(1);
  }
  for (int i = 0; i < kPages; ++i) {
    const QByteArray &bytes = pictures[i % kDistinct];
    const QString name = QStringLiteral("%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    QFile f(folder + u'/' + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
      std::exit(1);
    zip_source_t *src = zip_source_buffer(zip, bytes.constData(), zip_uint64_t(bytes.size()), 0);
    const zip_int64_t at = zip_file_add(zip, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(zip, zip_uint64_t(at), ZIP_CM_STORE, 0);
  }
  if (zip_close(zip) != 0)
    std::exit(1);
}

Run appGrid(const QString &cbz) {
  QTemporaryDir support;
  const OpenedArchive opened = ArchiveLoader::openSync(cbz);
  ArchiveImageSource source(opened);
  PageThumbnails cache(opened.hash, &source, support.path());
  QTimer wake; // bounds each sleep below
  wake.start(50);
  QElapsedTimer t;
  t.start();
  const double cpu0 = processCpuMs();
  ThumbnailGridSheet sheet(&cache, kPages, 0, false);
  sheet.resize(720, 1000);
  sheet.show();
  const QString folder = cache.folder();
  const auto filled = [&] {
    if (cache.isSweeping())
      return false;
    const QList<int> cells = sheet.requestedPages();
    return !cells.isEmpty() && std::all_of(cells.begin(), cells.end(), [&](int page) {
      return sheet.cellState(page) == ThumbnailGridSheet::CellState::shown;
    });
  };
  while (!filled())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QThreadPool::globalInstance()->waitForDone(); // the last files written
  Run r{t.nsecsElapsed() / 1e6, processCpuMs() - cpu0};
  const int stored = int(QDir(folder).entryList({QStringLiteral("*.png")}).size());
  if (stored != kPages)
    std::fprintf(stderr, "grid stored %d of %d thumbnails\n", stored, kPages);
  cache.dispose();
  return r;
}

// The peer through posix_spawn, so that starting it copies nothing of this
// process; its CPU is its own and its children's.
Run peer(const QString &folder, const QString &vips) {
  QTemporaryDir out;
  const int perProcess = (kPages + kThumbBuildSlots - 1) / kThumbBuildSlots;
  const QByteArray script =
      QStringLiteral("ls \"$1\"/*.jpg | xargs -P%1 -n %2 \"$2\" --size %3x -o \"$3/%s.png\"")
          .arg(kThumbBuildSlots)
          .arg(perProcess)
          .arg(kThumbWidth)
          .toLocal8Bit();
  const QByteArray f = QFile::encodeName(folder), v = QFile::encodeName(vips),
                   o = QFile::encodeName(out.path());
  char *argv[] = {const_cast<char *>("sh"),
                  const_cast<char *>("-c"),
                  const_cast<char *>(script.constData()),
                  const_cast<char *>("sh"),
                  const_cast<char *>(f.constData()),
                  const_cast<char *>(v.constData()),
                  const_cast<char *>(o.constData()),
                  nullptr};
  QElapsedTimer t;
  t.start();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
    std::exit(1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r{t.nsecsElapsed() / 1e6, 0};
  r.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  const int made = int(QDir(out.path()).entryList({QStringLiteral("*.png")}).size());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || made != kPages)
    std::fprintf(stderr, "peer made %d of %d thumbnails\n", made, kPages);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void line(const char *name, const std::vector<Run> &runs) {
  std::vector<double> wall, cpu;
  for (const Run &r : runs) {
    wall.push_back(r.wallMs);
    cpu.push_back(r.cpuMs);
  }
  std::printf("  %-34s wall %8.0f ms (%.0f–%.0f)   cpu %8.0f ms (%.0f–%.0f)\n", name, median(wall),
              *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
              median(cpu), *std::min_element(cpu.begin(), cpu.end()),
              *std::max_element(cpu.begin(), cpu.end()));
}

} // namespace

int main(int argc, char **argv) {
  tuneAllocator(); // as the application's own start does
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
  if (vips.isEmpty()) {
    std::fprintf(stderr, "vipsthumbnail is not installed\n");
    return 1;
  }
  QTemporaryDir tmp;
  const QString cbz = tmp.filePath(QStringLiteral("book.cbz"));
  const QString folder = tmp.filePath(QStringLiteral("pages"));
  makeBook(cbz, folder);
  std::vector<Run> mine, theirs;
  for (int round = 0; round < kRounds; ++round) {
    mine.push_back(appGrid(cbz));
    theirs.push_back(peer(folder, vips));
  }
  std::printf(
      "thumbnail grid, %d pages of 2000x3000 JPEG in a CBZ, all cells, median (min–max) of %d rounds\n",
      kPages, kRounds);
  line("grid (application's threads)", mine);
  line("peer: xargs -P6 vipsthumbnail", theirs);
  std::vector<double> a, b;
  for (const Run &r : mine)
    a.push_back(r.wallMs);
  for (const Run &r : theirs)
    b.push_back(r.wallMs);
  std::printf("  ratio grid / peer (wall)           %8.2f     (target <= 0.5)\n", median(a) / median(b));
  return 0;
}
