// A recognition run of a 300-page CBZ through the run screen against a fake
// service on its own thread that answers at once: pages per second and the
// GUI thread's worst stall while the run goes on (target: none over 16 ms).
// The baseline is the same 300 POSTs sent bare, one after the other, with a
// QNetworkAccessManager: the speed of light of the exchange itself.
#include "application/ocr/ocr_providers.h"
#include "application/providers/app_providers.h"
#include "data/local/store/local_store.h"
#include "data/ocr/ocr_provider_factory.h"
#include "data/remote/api_client.h"
#include "presentation/ocr/ocr_run_screen.h"
#include "presentation/ui/navigator.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/zip_builder.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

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
  QThread peerThread;
  test::FakeService *service = nullptr;
  QString baseUrl;

  Bed() {
    fixture::ZipBuilder zip;
    for (int i = 0; i < kPages; ++i)
      zip.stored(QStringLiteral("vol/%1.jpg").arg(i + 1, 3, 10, QChar(u'0')), images[i % images.size()]);
    cbz = dir.filePath(QStringLiteral("bench.cbz"));
    zip.writeTo(cbz);
    peerThread.start();
    // The peer lives on its own thread, so its work never counts as the GUI's.
    QObject holder;
    holder.moveToThread(&peerThread);
    QMetaObject::invokeMethod(
        &holder, [this] { service = new test::FakeService; }, Qt::BlockingQueuedConnection);
    baseUrl = service->baseUrl();
    QMetaObject::invokeMethod(
        &holder, [&holder] { holder.moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
  }
  ~Bed() {
    QMetaObject::invokeMethod(
        service, [s = service] { delete s; }, Qt::BlockingQueuedConnection);
    peerThread.quit();
    peerThread.wait();
  }
};

// Kept for the whole process: the peer thread must outlive every run.
Bed &bed() {
  static Bed *b = new Bed;
  return *b;
}

// The largest gap between ticks of a 1 ms timer on this thread, minus the tick.
class StallProbe {
public:
  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0)
        worst_ = std::max(worst_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  double worstMs() const { return std::max<qint64>(0, worst_ - 1'000'000) / 1e6; }

private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 worst_ = 0;
};

void BM_OcrRunScreen300PageCbz(benchmark::State &state) {
  Bed &b = bed();
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir support;
    LocalStore store;
    store.init(support.path());
    test::MemorySecretStore tokens;
    auto api = std::make_shared<ApiClient>(tokens, ApiClient::Options{.baseUrl = b.baseUrl});
    test::MemorySecretStore secrets;
    secrets.values = {{ocrkeys::provider, QStringLiteral("azure")},
                      {ocrkeys::azureEndpoint, b.baseUrl},
                      {ocrkeys::azureKey, QStringLiteral("azure-key-7Hq2")}};
    ProviderContainer container({localStoreProvider.overrideWithValue(&store),
                                 apiClientProvider.overrideWith([api](ProviderRef) { return api; }),
                                 ocrSecretStoreProvider.overrideWith([&secrets](ProviderRef) {
                                   return std::shared_ptr<SecretStore>(&secrets, [](SecretStore *) {});
                                 })});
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
    while (!screen->pagesReady())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.ResumeTiming();

    StallProbe probe;
    screen->findChild<QPushButton *>(QStringLiteral("startButton"))->click();
    while (screen->phase() != OcrRunScreen::Phase::done && screen->phase() != OcrRunScreen::Phase::error)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    worst = std::max(worst, probe.worstMs());

    state.PauseTiming();
    if (screen->phase() != OcrRunScreen::Phase::done || screen->done() != kPages)
      state.SkipWithError("the run did not finish");
    nav->clear();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["worst_gui_stall_ms"] = worst;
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
