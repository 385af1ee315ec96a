// Small pieces the widget benchmarks share: a step timer that also reads the
// thread's CPU time (the figure that counts on a shared machine), quantiles,
// and a main that runs Google Benchmark inside an offscreen QApplication.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <vector>

#include <time.h>

namespace parvel::bench {

class StepTimer {
public:
  StepTimer() { restart(); }
  void restart() {
    wall_.start();
    cpu0_ = cpuNow();
  }
  double wallMs() const { return double(wall_.nsecsElapsed()) / 1e6; }
  double cpuMs() const { return (cpuNow() - cpu0_) / 1e6; }

private:
  static double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
  }
  QElapsedTimer wall_;
  double cpu0_ = 0;
};

inline double quantile(std::vector<double> v, double q) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

inline double median(std::vector<double> v) {
  return quantile(std::move(v), 0.5);
}

// Offscreen unless the caller chose a platform.
inline int runWidgetBenchmarks(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

} // namespace parvel::bench
