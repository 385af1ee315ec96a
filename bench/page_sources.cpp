// Page thumbnails and PDF page renders, each beside an established tool doing
// the same work on the same files in the same run:
// - 500 pages of 2000 x 3000 JPEG to 360-pixel-wide PNG thumbnails: the
//   thumbnail sweep (six builds at once, written to the disk cache) against
//   six vipsthumbnail processes sharing the files (xargs -P6), and the bare
//   decode-and-encode on one thread against one vipsthumbnail process;
// - 100 PDF pages rendered 1080 pixels wide to JPEG by the page source's
//   render worker, against pdftoppm -jpeg.
// Every run, ours included, is a fresh child process: wall time, CPU time
// (user + system of the child and its children) and the child's peak
// resident size.
#include "core/util/memory_hint.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/formats/pdf/pdf_engine_module.h"
#include "data/local/formats/pdf/pdf_page_source.h"
#include "data/local/thumbs/thumbnail_cache.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace parvel;

namespace {

constexpr int kPages = 500;
constexpr int kDistinctPictures = 25;
constexpr int kPdfPages = 100;
constexpr int kPdfWidth = 1080;

// Runs the event loop until the task ends.
template <typename T> T run(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::optional<T> value;
  auto driver = [&]() -> QCoro::Task<> {
    value.emplace(co_await std::move(task));
    done = true;
    loop.quit();
  };
  auto running = driver();
  if (!done)
    loop.exec();
  return std::move(*value);
}
void run(QCoro::Task<void> task) {
  QEventLoop loop;
  bool done = false;
  auto driver = [&]() -> QCoro::Task<> {
    co_await std::move(task);
    done = true;
    loop.quit();
  };
  auto running = driver();
  if (!done)
    loop.exec();
}

// A scanned-looking page: a tinted background, lines of "text" and a figure.
QImage pagePicture(int seed) {
  QImage image(2000, 3000, QImage::Format_RGB32);
  image.fill(QColor(250, 248, 240));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font = p.font();
  font.setPixelSize(42);
  p.setFont(font);
  for (int line = 0; line < 55; ++line)
    p.drawText(
        120, 160 + line * 50,
        QStringLiteral("%1 — the quick brown fox jumps over the lazy dog 0123456789").arg(seed * 100 + line));
  p.setBrush(QColor::fromHsv((seed * 37) % 360, 180, 200));
  p.drawEllipse(QRect(400 + seed * 20, 1800, 1200, 900));
  return image;
}

struct Fixture {
  QTemporaryDir dir;
  QString images = dir.filePath(QStringLiteral("images"));
  QStringList imageFiles;
  QString pdf = dir.filePath(QStringLiteral("book.pdf"));

  Fixture() {
    QDir().mkpath(images);
    QList<QByteArray> pictures;
    for (int s = 0; s < kDistinctPictures; ++s) {
      QByteArray jpeg;
      QBuffer buffer(&jpeg);
      buffer.open(QIODevice::WriteOnly);
      pagePicture(s).save(&buffer, "jpeg", 90);
      pictures.append(jpeg);
    }
    for (int i = 0; i < kPages; ++i) {
      const QString path = QStringLiteral("%1/%2.jpg").arg(images).arg(i, 3, 10, QLatin1Char('0'));
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write(pictures[i % kDistinctPictures]);
      imageFiles.append(path);
    }

    QPdfWriter writer(pdf);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter p(&writer);
    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);
    for (int page = 0; page < kPdfPages; ++page) {
      if (page > 0)
        writer.newPage();
      for (int line = 0; line < 60; ++line)
        p.drawText(50, 60 + line * 12,
                   QStringLiteral("Page %1 line %2: the quick brown fox jumps over the lazy dog, 0123456789.")
                       .arg(page + 1)
                       .arg(line + 1));
      p.setBrush(QColor::fromHsv((page * 29) % 360, 150, 220));
      p.drawRect(QRectF(100, 500 + (page % 7) * 10, 380, 200));
      p.drawEllipse(QRectF(150, 540, 280, 120));
    }
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0; // user + system, the child's and its waited-for children's
  qint64 peakKiB = 0;
};

// Children are started by a small process forked before anything else was
// loaded: a child's peak resident size counts the memory of the process it
// was started from, and ours holds the fixtures.
class Spawner {
public:
  void start() {
    int toSpawner[2], fromSpawner[2];
    if (pipe(toSpawner) != 0 || pipe(fromSpawner) != 0)
      return;
    const pid_t pid = fork();
    if (pid == 0) {
      close(toSpawner[1]);
      close(fromSpawner[0]);
      serve(toSpawner[0], fromSpawner[1]);
      _exit(0);
    }
    close(toSpawner[0]);
    close(fromSpawner[1]);
    out_ = toSpawner[1];
    in_ = fromSpawner[0];
  }

  ChildRun run(const QStringList &argv) {
    ChildRun r;
    if (out_ < 0)
      return r;
    QByteArray request;
    for (const QString &a : argv)
      request += a.toLocal8Bit() + '\0';
    const quint32 size = quint32(request.size());
    if (!writeAll(out_, &size, sizeof size) || !writeAll(out_, request.constData(), size) ||
        !readAll(in_, &r, sizeof r))
      return ChildRun{};
    return r;
  }

private:
  static bool writeAll(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
      const ssize_t k = write(fd, p, n);
      if (k <= 0)
        return false;
      p += k;
      n -= size_t(k);
    }
    return true;
  }
  static bool readAll(int fd, void *data, size_t n) {
    char *p = static_cast<char *>(data);
    while (n > 0) {
      const ssize_t k = read(fd, p, n);
      if (k <= 0)
        return false;
      p += k;
      n -= size_t(k);
    }
    return true;
  }

  [[noreturn]] static void serve(int in, int out) {
    for (;;) {
      quint32 size = 0;
      if (!readAll(in, &size, sizeof size))
        _exit(0);
      std::string request(size, '\0');
      if (!readAll(in, request.data(), size))
        _exit(0);
      std::vector<char *> argv;
      for (size_t at = 0; at < request.size(); at += strlen(request.data() + at) + 1)
        argv.push_back(request.data() + at);
      argv.push_back(nullptr);
      ChildRun r;
      const auto startTime = std::chrono::steady_clock::now();
      const pid_t pid = fork();
      if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execv(argv[0], argv.data());
        _exit(127);
      }
      int status = 0;
      struct rusage usage {};
      if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        r.peakKiB = usage.ru_maxrss;
        r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      }
      writeAll(out, &r, sizeof r);
    }
  }

  int out_ = -1;
  int in_ = -1;
};

Spawner &spawner() {
  static Spawner s;
  return s;
}

ChildRun runChild(const QString &program, const QStringList &args) {
  return spawner().run(QStringList{program} + args);
}

void reportPeak(benchmark::State &state, qint64 peakKiB) {
  state.counters["peak_MiB"] =
      benchmark::Counter(double(peakKiB) / 1024.0, benchmark::Counter::kAvgIterations);
}

// Our own work runs in a fresh child process as well, so that its time and
// peak memory compare with the tools' like for like.
int childMain(const QStringList &args) {
  const QString mode = args.value(1);
  if (mode == QStringLiteral("--sweep")) {
    // The thumbnail grid's sweep over the whole book, disk cache included.
    const OpenedImageFolder folder = run(FolderImageLoader::open(args.value(2)));
    FolderImageSource source(folder);
    {
      ThumbnailCache cache(folder.hash, &source, args.value(3));
      run(cache.sweep(source.count(), 0));
    }
    QThreadPool::globalInstance()->waitForDone(); // the last files written
    const int written =
        int(QDir(args.value(3) + QStringLiteral("/thumbs/") + folder.hash).entryList({"*.png"}).size());
    return written == folder.pages.size() ? 0 : 1;
  }
  if (mode == QStringLiteral("--decode-encode")) {
    // Read, decode at 360 wide, encode as PNG and write, one file after the other.
    const QDir images(args.value(2));
    int i = 0;
    for (const QString &name : images.entryList({"*.jpg"}, QDir::Files, QDir::Name)) {
      const auto png = thumbnailPng(readPageFile(images.filePath(name)), kThumbWidth);
      QFile out(QStringLiteral("%1/%2.png").arg(args.value(3)).arg(i++));
      if (!png || !out.open(QIODevice::WriteOnly) || out.write(*png) != png->size())
        return 1;
    }
    return 0;
  }
  if (mode == QStringLiteral("--render")) {
    std::unique_ptr<PdfPageSource> source =
        run(PdfPageSource::open(args.value(2), kPdfWidth, QString(64, u'0')));
    for (int i = 0; i < source->count(); ++i) {
      const QByteArray jpeg = run(source->page(i));
      QFile out(QStringLiteral("%1/%2.jpg").arg(args.value(3)).arg(i));
      if (jpeg.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(jpeg) != jpeg.size())
        return 1;
    }
    return 0;
  }
  return 2;
}

// Runs `program args... <fresh output folder>` once per iteration.
void timeChild(benchmark::State &state, const QString &program, const QStringList &args, int items) {
  if (program.isEmpty()) {
    state.SkipWithError("the program is not installed");
    return;
  }
  qint64 peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    QTemporaryDir out;
    QStringList all = args;
    for (QString &a : all)
      a.replace(QStringLiteral("{out}"), out.path());
    const ChildRun r = runChild(program, all);
    if (!r.ok) {
      state.SkipWithError("the program failed");
      return;
    }
    peak += r.peakKiB;
    cpu += r.cpuSeconds;
    state.SetIterationTime(r.seconds);
  }
  reportPeak(state, peak);
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * items);
}

QString self() {
  return QCoreApplication::applicationFilePath();
}

void BM_ThumbSweep_Parvel(benchmark::State &state) {
  timeChild(state, self(), {QStringLiteral("--sweep"), fixture().images, QStringLiteral("{out}")}, kPages);
}

void BM_ThumbDecodeEncode_Parvel_1Thread(benchmark::State &state) {
  timeChild(state, self(), {QStringLiteral("--decode-encode"), fixture().images, QStringLiteral("{out}")},
            kPages);
}

// One process for every file in turn: the peer of the one-thread run.
void BM_Vipsthumbnail_1Process(benchmark::State &state) {
  QStringList args{QStringLiteral("--size"), QStringLiteral("%1x").arg(kThumbWidth), QStringLiteral("-o"),
                   QStringLiteral("{out}/%s.png")};
  args += fixture().imageFiles;
  timeChild(state, QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail")), args, kPages);
}

// As many processes as the sweep has builds at once, the files shared out
// between them: the peer of the sweep.
void BM_Vipsthumbnail_XargsP6(benchmark::State &state) {
  const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
  if (vips.isEmpty()) {
    state.SkipWithError("vipsthumbnail is not installed");
    return;
  }
  const int perProcess = (kPages + kThumbBuildSlots - 1) / kThumbBuildSlots;
  const QString script =
      QStringLiteral("ls \"$1\"/*.jpg | xargs -P%1 -n %2 \"$2\" --size %3x -o \"$3/%s.png\"")
          .arg(kThumbBuildSlots)
          .arg(perProcess)
          .arg(kThumbWidth);
  timeChild(
      state, QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), script, QStringLiteral("sh"), fixture().images, vips, QStringLiteral("{out}")},
      kPages);
}

void BM_PdfRender_Parvel(benchmark::State &state) {
  timeChild(state, self(), {QStringLiteral("--render"), fixture().pdf, QStringLiteral("{out}")}, kPdfPages);
}

void BM_Pdftoppm(benchmark::State &state) {
  const QStringList args{QStringLiteral("-jpeg"),      QStringLiteral("-jpegopt"),
                         QStringLiteral("quality=90"), QStringLiteral("-scale-to-x"),
                         QString::number(kPdfWidth),   QStringLiteral("-scale-to-y"),
                         QStringLiteral("-1"),         fixture().pdf,
                         QStringLiteral("{out}/p")};
  timeChild(state, QStandardPaths::findExecutable(QStringLiteral("pdftoppm")), args, kPdfPages);
}

BENCHMARK(BM_ThumbSweep_Parvel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ThumbDecodeEncode_Parvel_1Thread)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Vipsthumbnail_1Process)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Vipsthumbnail_XargsP6)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdfRender_Parvel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Pdftoppm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv) {
  const bool child = argc > 1 && strncmp(argv[1], "--", 2) == 0 && strncmp(argv[1], "--benchmark", 11) != 0;
  if (!child)
    spawner().start();
  tuneAllocator(); // as the application's own start does
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  setPdfEngineModuleFile(QStringLiteral(PARVEL_PDF_MODULE));
  if (child)
    return childMain(app.arguments());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
