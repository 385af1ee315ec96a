// A probe loaded into the built application (LD_PRELOAD) that reports every
// stall of its GUI thread: a 1 ms timer on that thread, and each gap between
// its ticks longer than PARVEL_STALL_MS (50 unless set) is written to the file
// PARVEL_STALL_LOG (stderr without it) as one line: when it ended (ms since
// the process started), how long it was, how much of it the thread ran (its
// own CPU time, so a gap the machine caused by not giving it a CPU reads as
// such) and the functions most often on its stack meanwhile, sampled every
// 3 ms by a watchdog thread (SIGPROF into the GUI thread).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

struct Sample {
  void *frames[64];
  int depth = 0;
};

qint64 monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint64 threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint64 processStartNs() {
  // The process's start in CLOCK_MONOTONIC terms: the boot-time clock the
  // kernel gives in /proc/self/stat is close enough to it here.
  FILE *f = std::fopen("/proc/self/stat", "r");
  if (!f)
    return monoNs();
  char buf[2048];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char *p = std::strrchr(buf, ')');
  if (!p)
    return monoNs();
  unsigned long long start = 0;
  int field = 2;
  for (const char *q = p + 1; *q; ++q)
    if (*q == ' ' && ++field == 22) {
      start = std::strtoull(q + 1, nullptr, 10);
      break;
    }
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const qint64 offset = qint64(boot.tv_sec) * 1'000'000'000 + boot.tv_nsec - monoNs();
  return qint64(start) * (1'000'000'000 / sysconf(_SC_CLK_TCK)) - offset;
}

class Probe {
public:
  static Probe &get() {
    static Probe *p = new Probe; // lives until the process ends
    return *p;
  }

  void startWatching() {
    thresholdNs_ = qint64(qEnvironmentVariableIntValue("PARVEL_STALL_MS")) * 1'000'000;
    if (thresholdNs_ <= 0)
      thresholdNs_ = 50'000'000;
    const QByteArray log = qgetenv("PARVEL_STALL_LOG");
    out_ = log.isEmpty() ? stderr : std::fopen(log.constData(), "a");
    if (!out_)
      out_ = stderr;
    origin_ = processStartNs();
    std::thread([this] { waitForApplication(); }).detach();
  }

private:
  void waitForApplication() {
    while (!QCoreApplication::instance())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { install(); }, Qt::QueuedConnection);
  }

  // On the GUI thread.
  void install() {
    gui_ = pthread_self();
    struct sigaction sa {};
    sa.sa_handler = &Probe::onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &sa, nullptr);
    void *warm[4];
    backtrace(warm, 4); // loads the unwinder before a signal needs it
    timer_ = new QTimer(QCoreApplication::instance());
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(1);
    QObject::connect(timer_, &QTimer::timeout, [this] { tick(); });
    lastTick_.store(monoNs());
    lastCpu_ = threadCpuNs();
    timer_->start();
    std::fprintf(out_, "probe installed at %.1f ms\n", (monoNs() - origin_) / 1e6);
    std::fflush(out_);
    std::thread([this] { watch(); }).detach();
  }

  void tick() {
    const qint64 now = monoNs();
    const qint64 cpu = threadCpuNs();
    const qint64 gap = now - lastTick_.load();
    const qint64 ran = cpu - lastCpu_;
    lastCpu_ = cpu;
    std::vector<Sample> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(samples_);
    }
    if (gap - 1'000'000 > thresholdNs_)
      report(now, gap, ran, taken);
    lastTick_.store(monoNs());
  }

  void report(qint64 now, qint64 gap, qint64 ran, const std::vector<Sample> &taken) {
    // Each function counted once per sample it is on.
    std::map<std::string, int> counts;
    for (const Sample &s : taken) {
      std::map<std::string, bool> seen;
      for (int i = 2; i < s.depth; ++i) { // past the handler and the signal frame
        const std::string name = symbolise(s.frames[i]);
        if (!seen[name]) {
          seen[name] = true;
          ++counts[name];
        }
      }
    }
    std::vector<std::pair<int, std::string>> top;
    for (auto &[name, n] : counts)
      top.push_back({n, name});
    std::sort(top.begin(), top.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::fprintf(out_, "stall ended at %.1f ms: %.1f ms long, GUI thread ran %.1f ms; %zu samples\n",
                 (now - origin_) / 1e6, gap / 1e6, ran / 1e6, taken.size());
    for (size_t i = 0; i < top.size() && i < 40; ++i)
      std::fprintf(out_, "    %3d  %s\n", top[i].first, top[i].second.c_str());
    std::fflush(out_);
  }

  static std::string symbolise(void *address) {
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_sname) {
      int status = 0;
      char *name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      std::string text = status == 0 && name ? name : info.dli_sname;
      std::free(name);
      if (text.size() > 150)
        text = text.substr(0, 150) + "...";
      return text;
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s+0x%lx", info.dli_fname ? info.dli_fname : "?",
                  (unsigned long)(quintptr(address) - quintptr(info.dli_fbase)));
    return buf;
  }

  // The watchdog: while a tick is overdue by more than a third of the
  // threshold, a sample of the GUI thread's stack every 3 ms. One slot: the
  // handler claims it (requested -> taking) before it writes.
  void watch() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (monoNs() - lastTick_.load() < thresholdNs_ / 3)
        continue;
      state_.store(kRequested);
      pthread_kill(gui_, SIGPROF);
      for (int i = 0; i < 200 && state_.load() == kRequested; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      int expected = kRequested;
      if (state_.compare_exchange_strong(expected, kIdle))
        continue; // not taken in time
      while (state_.load() != kDone)
        std::this_thread::yield();
      std::lock_guard lock(mutex_);
      if (samples_.size() < 2000)
        samples_.push_back(slot_);
      state_.store(kIdle);
    }
  }

  static void onSignal(int) {
    Probe &p = get();
    int expected = kRequested;
    if (p.state_.compare_exchange_strong(expected, kTaking)) {
      p.slot_.depth = backtrace(p.slot_.frames, 64);
      p.state_.store(kDone);
    }
  }

  static constexpr int kIdle = 0, kRequested = 1, kTaking = 2, kDone = 3;
  std::atomic<int> state_{kIdle};
  Sample slot_;
  FILE *out_ = stderr;
  qint64 thresholdNs_ = 50'000'000;
  qint64 origin_ = 0;
  pthread_t gui_{};
  QTimer *timer_ = nullptr;
  std::atomic<qint64> lastTick_{0};
  qint64 lastCpu_ = 0;
  std::mutex mutex_;
  std::vector<Sample> samples_;
};

__attribute__((constructor)) void startProbe() {
  // Children (a bus daemon some library starts, say) are not probed, and do
  // not truncate the log.
  unsetenv("LD_PRELOAD");
  Probe::get().startWatching();
}

} // namespace
