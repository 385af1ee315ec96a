// A recognition run of a 300-page CBZ against a fake service in a process of
// its own that answers at once, alone (the use case with no widget) and through
// the run screen: pages per second and the GUI thread's worst stall while the
// run goes on (target: none over 16 ms).
// The baseline is the same 300 POSTs sent bare, one after the other, with a
// QNetworkAccessManager: the speed of light of the exchange itself.
// The screen wears the application's look (Fusion, palette, style sheet).
// PARVEL_STALL_REPORT=1 prints each stall over 16 ms with its page and stacks,
// and how the stall's time split between running, waiting for a CPU (the
// machine's load) and sleeping on something (a lock, a pool, the disk);
// PARVEL_STALL_REPORT=<ms> prints those over that many milliseconds instead.
// Besides the raw figures, each gap is also given less the machine's part: the
// longer of its time waiting for a CPU and the longest time the watchdog
// thread, on another CPU and asleep 1 ms at a time, woke late meanwhile (the
// whole process held off; a virtual CPU the host does not run counts as
// "running" for the thread on it). What remains is the application's own.
#include "application/ocr/ocr_run.h"
#include "application/async/spawn.h"
#include "application/ocr/ocr_providers.h"
#include "application/providers/app_providers.h"
#include "core/util/module_loader.h"
#include "data/local/store/local_store.h"
#include "data/net/http_module.h"
#include "data/ocr/ocr_provider_factory.h"
#include "data/remote/api_client.h"
#include "presentation/ocr/ocr_run_screen.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/navigator.h"
#include "support/memory_secret_store.h"
#include "support/zip_builder.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

constexpr int kPages = 300;

// Scan-like JPEG pages of about 1000 x 1500 pixels, ten different ones in turn.
QList<QByteArray> pageImages() {
  QList<QByteArray> out;
  for (int v = 0; v < 10; ++v) {
    QImage img(1000, 1500, QImage::Format_Grayscale8);
    img.fill(245);
    QPainter p(&img);
    p.setPen(QColor(30, 30, 30));
    QFont f = p.font();
    f.setPixelSize(22);
    p.setFont(f);
    for (int line = 0; line < 50; ++line)
      p.drawText(
          60, 80 + line * 27,
          QStringLiteral("%1 페이지 %2행 — 가나다라마바사 아자차카타파하 %3").arg(v).arg(line).arg(line * v));
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 85);
    out.append(bytes);
  }
  return out;
}

struct Bed {
  QTemporaryDir dir;
  QString cbz;
  QList<QByteArray> images = pageImages();
  QProcess peer;
  QString baseUrl;

  Bed() {
    fixture::ZipBuilder zip;
    for (int i = 0; i < kPages; ++i)
      zip.stored(QStringLiteral("vol/%1.jpg").arg(i + 1, 3, 10, QChar(u'0')), images[i % images.size()]);
    cbz = dir.filePath(QStringLiteral("bench.cbz"));
    zip.writeTo(cbz);
    // The peer is a process in a session of its own, so its work is never
    // counted as the GUI's and never shares the GUI's scheduling group.
    peer.setChildProcessModifier([] { ::setsid(); });
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(PARVEL_OCR_PEER), {});
    if (!peer.waitForStarted(-1))
      qFatal("the recognition peer did not start");
    while (!peer.canReadLine())
      if (!peer.waitForReadyRead(30'000))
        qFatal("the recognition peer gave no address");
    baseUrl = QString::fromLatin1(peer.readLine().trimmed());
  }
  ~Bed() {
    peer.kill();
    peer.waitForFinished(-1);
  }
};

// Kept for the whole process: the peer must outlive every run.
Bed &bed() {
  static Bed *b = new Bed;
  return *b;
}

// The largest gap between ticks of a 1 ms timer on this thread, minus the tick.
// A watchdog thread samples the GUI thread's stack (SIGPROF into that thread)
// every 4 ms while a tick is overdue by more than the report's threshold, so the report names
// what the thread was doing during each stall and at which page.
class StallProbe {
public:
  static constexpr qint64 kStallNs = 16'000'000;

  // reportNs: the gaps to report and sample; only those over kStallNs count.
  StallProbe(std::function<QString()> where, qint64 reportNs)
      : where_(std::move(where)), reportNs_(reportNs) {
    guiThread_ = pthread_self();
    schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    lastSched_ = readSched();
    firstRun_ = lastSched_.run;
    struct sigaction sa {};
    sa.sa_handler = &StallProbe::onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &sa, &previous_);
    void *warm[4];
    backtrace(warm, 4); // loads the unwinder before any signal needs it
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    clock_.start();
    lastTick_.store(clock_.nsecsElapsed());
    timer_.start();
    watchdog_ = std::thread([this] { watch(); });
  }
  ~StallProbe() {
    stop_.store(true);
    watchdog_.join();
    sigaction(SIGPROF, &previous_, nullptr);
    if (schedstat_ >= 0)
      ::close(schedstat_);
  }
  double worstMs() const { return std::max<qint64>(0, worst_ - 1'000'000) / 1e6; }
  int stallCount() const {
    return int(std::count_if(stalls_.begin(), stalls_.end(),
                             [](const Stall &s) { return s.ns - 1'000'000 > kStallNs; }));
  }
  // The same with the machine's part of each gap taken out.
  double worstOwnMs() const { return std::max<qint64>(0, worstOwn_ - 1'000'000) / 1e6; }
  int ownStallCount() const { return ownStalls_; }
  // The GUI thread's time on a CPU since the probe started.
  double cpuMs() const { return (lastSched_.run - firstRun_) / 1e6; }

  // Every stall over the report's threshold with its page and the sampled stacks.
  void report(FILE *out) const {
    for (const Stall &s : stalls_) {
      std::fprintf(
          out,
          "stall %.1f ms at %s: %.1f ms running, %.1f ms waiting for a CPU, %.1f ms asleep; %d samples; "
          "the watchdog woke %.1f ms late; the application's own %.1f ms\n",
          s.ns / 1e6, qPrintable(s.where), s.run / 1e6, s.queued / 1e6,
          std::max<qint64>(0, s.ns - s.run - s.queued) / 1e6, int(s.samples.size()), s.watchdogLate / 1e6,
          ownNs(s.ns, s.queued, s.watchdogLate) / 1e6);
      for (const Sample &sample : s.samples) {
        std::fprintf(out, "  sample:\n");
        if (!sample.kernel.isEmpty())
          std::fprintf(out, "    (in the kernel)\n%s", sample.kernel.constData());
        for (int i = 2; i < sample.depth; ++i)
          std::fprintf(out, "    %s\n", qPrintable(symbolise(sample.frames[i])));
      }
    }
  }

private:
  struct Sample {
    void *frames[48];
    int depth = 0;
    // Where the kernel holds the thread when it takes no signal (a sleep
    // that cannot be interrupted, such as a wait for the disk).
    QByteArray kernel;
  };
  struct Stall {
    qint64 ns;
    qint64 run;    // on a CPU
    qint64 queued; // runnable, waiting for a CPU
    // The watchdog sleeps 1 ms at a time: when it too woke late by about the
    // stall's length, the whole process was held off (the machine or the
    // host), not the GUI thread by something of its own.
    qint64 watchdogLate;
    QString where;
    std::vector<Sample> samples;
  };
  struct Sched {
    qint64 run = 0;
    qint64 queued = 0;
  };

  Sched readSched() const {
    char buf[96];
    const ssize_t n = schedstat_ >= 0 ? ::pread(schedstat_, buf, sizeof buf - 1, 0) : -1;
    if (n <= 0)
      return {};
    buf[n] = 0;
    long long run = 0, queued = 0;
    std::sscanf(buf, "%lld %lld", &run, &queued);
    return {run, queued};
  }

  static inline std::atomic<Sample *> target_{nullptr};

  static void onSignal(int) {
    if (Sample *s = target_.load())
      s->depth = backtrace(s->frames, 48);
    target_.store(nullptr);
  }

  static QString symbolise(void *address) {
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_sname) {
      int status = 0;
      char *name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      QString text = QString::fromUtf8(status == 0 && name ? name : info.dli_sname);
      std::free(name);
      if (text.size() > 160)
        text = text.left(160) + u'…';
      return text;
    }
    if (info.dli_fname)
      return QStringLiteral("%1+0x%2")
          .arg(QString::fromUtf8(info.dli_fname))
          .arg(quintptr(address) - quintptr(info.dli_fbase), 0, 16);
    return QStringLiteral("0x%1").arg(quintptr(address), 0, 16);
  }

  void tick() {
    const qint64 now = clock_.nsecsElapsed();
    const qint64 gap = now - lastTick_.load();
    const Sched sched = readSched();
    const Sched before = std::exchange(lastSched_, sched);
    worst_ = std::max(worst_, gap);
    std::vector<Sample> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(pending_);
    }
    // The watchdog's lateness meanwhile, with a sleep it is still late in.
    qint64 late = watchdogLate_.exchange(0);
    const qint64 asleepSince = sleepStart_.load();
    if (asleepSince > 0)
      late = std::max(late, now - asleepSince - sleepLength_.load());
    const qint64 queued = sched.queued - before.queued;
    const qint64 own = ownNs(gap, queued, late);
    worstOwn_ = std::max(worstOwn_, own);
    if (own - 1'000'000 > kStallNs)
      ++ownStalls_;
    if (gap - 1'000'000 > reportNs_)
      stalls_.push_back({gap, sched.run - before.run, queued, late, where_(), std::move(taken)});
    lastTick_.store(now);
  }

  void watch() {
    qint64 sampledTick = -1;
    qint64 lastSample = 0;
    while (!stop_.load()) {
      nap(1'000'000);
      const qint64 tickAt = lastTick_.load();
      const qint64 now = clock_.nsecsElapsed();
      if (now - tickAt < reportNs_)
        continue;
      if (sampledTick == tickAt && now - lastSample < 4'000'000)
        continue;
      auto sample = std::make_unique<Sample>();
      target_.store(sample.get());
      pthread_kill(guiThread_, SIGPROF);
      for (int i = 0; i < 200 && target_.load(); ++i)
        nap(50'000);
      if (target_.exchange(nullptr)) {
        // The signal was not taken in time: the thread sleeps in the kernel.
        sample->kernel = kernelStack();
      }
      sampledTick = tickAt;
      lastSample = now;
      std::lock_guard lock(mutex_);
      if (lastTick_.load() == tickAt && pending_.size() < 8)
        pending_.push_back(*sample);
    }
  }

  // A sleep whose lateness is noted: a thread that wakes late was held off.
  void nap(qint64 ns) {
    const qint64 start = clock_.nsecsElapsed();
    sleepLength_.store(ns);
    sleepStart_.store(start);
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    sleepStart_.store(0);
    const qint64 late = clock_.nsecsElapsed() - start - ns;
    for (qint64 seen = watchdogLate_.load(); late > seen && !watchdogLate_.compare_exchange_weak(seen, late);)
      ;
  }

  // A gap less the machine's part: the longer of the time waiting for a CPU
  // and the watchdog's lateness (the two often come from one hold-off).
  static qint64 ownNs(qint64 gap, qint64 queued, qint64 late) {
    return std::max<qint64>(1'000'000, gap - std::max(queued, late));
  }

  QByteArray kernelStack() const {
    QByteArray text;
    for (const char *what : {"syscall", "stack"}) {
      QFile f(QStringLiteral("/proc/self/task/%1/%2").arg(guiTid_).arg(QLatin1String(what)));
      if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
          if (!line.isEmpty())
            text += "    " + line + '\n';
    }
    return text;
  }

  std::function<QString()> where_;
  qint64 reportNs_;
  pthread_t guiThread_{};
  pid_t guiTid_ = ::gettid();
  int schedstat_ = -1;
  Sched lastSched_;
  qint64 firstRun_ = 0;
  struct sigaction previous_ {};
  QTimer timer_;
  QElapsedTimer clock_;
  std::atomic<qint64> lastTick_{0};
  std::atomic<qint64> watchdogLate_{0};
  std::atomic<qint64> sleepStart_{0};
  std::atomic<qint64> sleepLength_{0};
  qint64 worst_ = 0;
  qint64 worstOwn_ = 0;
  int ownStalls_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Sample> pending_;
  std::vector<Stall> stalls_;
  std::thread watchdog_;
};

// Runs the event loop as the application does (asleep between events) until
// done() holds. A loop of processEvents(flags, ms) never sleeps: it would keep
// the GUI thread on a CPU all the time, and the scheduler then takes it off in
// long slices on a loaded machine, which is a stall the application never has.
void runUntil(const std::function<bool()> &done) {
  if (done())
    return;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done())
      loop.quit();
  });
  check.start(10);
  loop.exec();
}

// PARVEL_STALL_REPORT=1 (or any value that is not a number of milliseconds)
// reports the stalls over 16 ms; a number reports those over that many.
qint64 reportThresholdNs() {
  bool ok = false;
  const double ms = qEnvironmentVariable("PARVEL_STALL_REPORT").toDouble(&ok);
  return ok && ms > 1 ? qint64(ms * 1e6) : StallProbe::kStallNs;
}

// A fresh store and the settings of the fake's cloud service, as the application has them.
struct RunContext {
  QTemporaryDir support;
  LocalStore store;
  test::MemorySecretStore tokens;
  test::MemorySecretStore secrets;
  std::shared_ptr<ApiClient> api;
  std::unique_ptr<ProviderContainer> container;

  explicit RunContext(const QString &baseUrl) {
    store.init(support.path());
    api = std::make_shared<ApiClient>(tokens, ApiClient::Options{.baseUrl = baseUrl});
    secrets.values = {{ocrkeys::provider, QStringLiteral("azure")},
                      {ocrkeys::azureEndpoint, baseUrl},
                      {ocrkeys::azureKey, QStringLiteral("azure-key-7Hq2")}};
    container = std::make_unique<ProviderContainer>(
        std::vector<ProviderOverride>{localStoreProvider.overrideWithValue(&store),
                                      apiClientProvider.overrideWith([this](ProviderRef) { return api; }),
                                      ocrSecretStoreProvider.overrideWith([this](ProviderRef) {
                                        return std::shared_ptr<SecretStore>(&secrets, [](SecretStore *) {});
                                      })});
  }
};

struct StallTotals {
  double worst = 0;
  int stalls = 0;
  double worstOwn = 0;
  int ownStalls = 0;
  double guiCpuMs = 0;

  void add(const StallProbe &probe) {
    worst = std::max(worst, probe.worstMs());
    stalls += probe.stallCount();
    worstOwn = std::max(worstOwn, probe.worstOwnMs());
    ownStalls += probe.ownStallCount();
    guiCpuMs += probe.cpuMs();
    if (qEnvironmentVariableIsSet("PARVEL_STALL_REPORT"))
      probe.report(stderr);
  }
  void report(benchmark::State &state) const {
    state.counters["pages_per_s"] =
        benchmark::Counter(double(kPages) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["worst_gui_stall_ms"] = worst;
    state.counters["stalls_over_16ms"] = stalls;
    state.counters["worst_own_stall_ms"] = worstOwn;
    state.counters["own_stalls_over_16ms"] = ownStalls;
    state.counters["gui_cpu_ms_per_page"] = guiCpuMs / (double(kPages) * state.iterations());
  }
};

QCoro::Task<> openInto(OcrRun &run, bool &opened) {
  co_await run.open();
  opened = true;
}

QCoro::Task<> runInto(OcrRun &run, std::optional<OcrRun::Outcome> &outcome) {
  OcrRunSettings settings;
  outcome = co_await run.run(std::move(settings));
}

// The run alone, with no screen: what the use case itself costs the GUI thread.
void BM_OcrRun300PageCbz(benchmark::State &state) {
  Bed &b = bed();
  StallTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    RunContext context(b.baseUrl);
    OcrRunOptions options;
    options.pause = 0ms;
    OcrRun run(*context.container, {OcrSourceKind::imageArchive, b.cbz, QStringLiteral("bench")}, options);
    bool opened = false;
    spawn(openInto(run, opened));
    runUntil([&] { return opened; });
    state.ResumeTiming();

    std::optional<OcrRun::Outcome> outcome;
    {
      StallProbe probe(
          [&run] { return QStringLiteral("page %1 (%2 done)").arg(run.currentPage()).arg(run.done()); },
          reportThresholdNs());
      spawn(runInto(run, outcome));
      runUntil([&] { return outcome.has_value(); });
      totals.add(probe);
    }

    state.PauseTiming();
    if (outcome != OcrRun::Outcome::done || run.done() != kPages)
      state.SkipWithError("the run did not finish");
    state.ResumeTiming();
  }
  totals.report(state);
}
BENCHMARK(BM_OcrRun300PageCbz)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same run started from its screen, which shows every page's progress.
void BM_OcrRunScreen300PageCbz(benchmark::State &state) {
  Bed &b = bed();
  StallTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    RunContext context(b.baseUrl);
    ProviderContainer &container = *context.container;
    QMainWindow window;
    auto *nav = new Navigator;
    window.setCentralWidget(nav);
    window.resize(560, 720);
    nav->setRoot(new Page);
    window.show();
    OcrRunScreen::Options options;
    options.pause = 0ms;
    auto *screen =
        new OcrRunScreen(container, {OcrSourceKind::imageArchive, b.cbz, QStringLiteral("bench")}, options);
    spawn(nav->push<QString>(screen));
    runUntil([screen] { return screen->pagesReady(); });
    // The person presses start on a screen they see: painted once already.
    runUntil([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    window.repaint();
    state.ResumeTiming();

    StallProbe probe(
        [screen] {
          return QStringLiteral("page %1 (%2 done)").arg(screen->currentPage()).arg(screen->done());
        },
        reportThresholdNs());
    screen->findChild<QPushButton *>(QStringLiteral("startButton"))->click();
    runUntil([screen] {
      return screen->phase() == OcrRunScreen::Phase::done || screen->phase() == OcrRunScreen::Phase::error;
    });
    totals.add(probe);

    state.PauseTiming();
    if (screen->phase() != OcrRunScreen::Phase::done || screen->done() != kPages)
      state.SkipWithError("the run did not finish");
    nav->clear();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  totals.report(state);
}
BENCHMARK(BM_OcrRunScreen300PageCbz)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same exchanges without the screen, the job, the store or the archive.
void BM_Baseline_Bare300Posts(benchmark::State &state) {
  Bed &b = bed();
  QNetworkAccessManager net;
  QUrl url(b.baseUrl +
           QStringLiteral("/computervision/imageanalysis:analyze?api-version=2024-02-01&features=read"));
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      QNetworkRequest r(url);
      r.setRawHeader("Ocp-Apim-Subscription-Key", "azure-key-7Hq2");
      r.setRawHeader("Content-Type", "application/octet-stream");
      QNetworkReply *reply = net.post(r, b.images[i % b.images.size()]);
      QEventLoop loop;
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      loop.exec();
      benchmark::DoNotOptimize(reply->readAll());
      reply->deleteLater();
    }
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Baseline_Bare300Posts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  setModuleFile(QString::fromLatin1(kNetModule), QStringLiteral(PARVEL_NET_MODULE));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
