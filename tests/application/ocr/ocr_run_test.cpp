// The recognition run without a screen: a store in a temporary folder, the
// cloud service played by FakeService, the settings in an in-memory credential
// store and a clock the test moves by hand.
#include "application/async/spawn.h"
#include "application/ocr/ocr_providers.h"
#include "application/ocr/ocr_run.h"
#include "application/providers/app_providers.h"
#include "data/local/store/local_store.h"
#include "data/ocr/ocr_provider_factory.h"
#include "data/remote/api_client.h"

#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/manual_ocr_clock.h"
#include "support/memory_secret_store.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;
using Outcome = OcrRun::Outcome;

namespace {

// Each n gives a different picture: n = 3 is 63 pixels wide with three black pixels in row 5. The
// same n must give the same bytes again, because tests compare a fresh image with what the service
// received.
QByteArray pageImage(int n) {
  QImage img(60 + n, 40, QImage::Format_RGB32);
  img.fill(QColor(250, 250, 250));
  for (int x = 0; x < n && x < img.width(); ++x)
    img.setPixelColor(x, 5, Qt::black);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

// The outcome is assigned only when the run has ended, so has_value() doubles as the end signal.
// run and out are held by reference and must outlive the task.
QCoro::Task<> runInto(OcrRun &run, OcrRunSettings settings, std::optional<Outcome> &out) {
  out = co_await run.run(std::move(settings));
}

struct OcrRunTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.filePath(QStringLiteral("support")));
    api = std::make_shared<ApiClient>(tokens, ApiClient::Options{.baseUrl = service.baseUrl()});
    // The run finds its service through these entries, so the endpoint has to be the fake's
    // address and the key the one the fake holds.
    secrets.values = {{ocrkeys::provider, QStringLiteral("azure")},
                      {ocrkeys::azureEndpoint, service.baseUrl()},
                      {ocrkeys::azureKey, service.ocr().azureKey}};
    container = std::make_unique<ProviderContainer>(
        std::vector<ProviderOverride>{localStoreProvider.overrideWithValue(&store),
                                      apiClientProvider.overrideWith([this](ProviderRef) { return api; }),
                                      ocrSecretStoreProvider.overrideWith([this](ProviderRef) {
                                        // The store is a member of the fixture, so the shared
                                        // pointer gets a deleter that does nothing; the default
                                        // one would delete a member.
                                        return std::shared_ptr<SecretStore>(&secrets, [](SecretStore *) {});
                                      })});
  }
  // Frees waits that a test with a held clock left behind, also when an ASSERT ended it early.
  void TearDown() override { clock->releaseAll(); }

  QString folderWith(const QString &name, int pages) {
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    for (int i = 1; i <= pages; ++i) {
      // Padding to three digits makes the order of the names the order of the pages: 001.png,
      // 002.png and so on.
      QFile f(folder + QStringLiteral("/%1.png").arg(i, 3, 10, QChar(u'0')));
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(pageImage(i));
    }
    return folder;
  }
  // An opened run of an image folder.
  std::unique_ptr<OcrRun> opened(const QString &folder, int checkpointEvery = 25) {
    OcrRunOptions options;
    options.clock = clock;
    options.provider.timeouts = {5s, 120s, 180s};
    // The default of 25 is more than the pages of any test here, so checkpoints during a run
    // appear only where a test passes a smaller number.
    options.checkpointEvery = checkpointEvery;
    auto run =
        std::make_unique<OcrRun>(*container, OcrSource{OcrSourceKind::imageFolder, folder, {}}, options);
    // Opening has to finish before run(); a run without an open source ends as left.
    wait(run->open());
    EXPECT_TRUE(run->isOpen());
    return run;
  }
  int sent() const { return int(service.requestsTo(FakeService::kAzurePath).size()); }
  static QString readText(const QString &path) {
    QFile f(path);
    // The marker text keeps a missing file apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
  }

  QTemporaryDir dir;
  LocalStore store;
  FakeService service;
  MemorySecretStore tokens;
  MemorySecretStore secrets;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<ManualOcrClock> clock = std::make_shared<ManualOcrClock>();
  // Declared last and so destroyed first, while the store and the secrets its overrides refer to
  // still exist.
  std::unique_ptr<ProviderContainer> container;
};

// Page 1 is given up after three failures, page 3 is blank: every page
// event's row is in the store when the event is reported, the given-up page
// has none, and the file holds the pages with text.
TEST_F(OcrRunTest, StoresEachPageAsItArrivesAndWritesTheFile) {
  const QString folder = folderWith(QStringLiteral("Comic"), 3);
  service.addFault({.path = FakeService::kAzurePath, .times = 3, .status = 500, .rawBody = "busy"});
  // Made once and copied into the handler, which recognises page 3 by its bytes.
  const QByteArray blank = pageImage(3);
  service.ocr().textFor = [blank](const QByteArray &image) {
    return image == blank ? QString() : FakeService::ocrTextOf(image);
  };
  std::unique_ptr<OcrRun> run = opened(folder, 2);
  EXPECT_EQ(run->pageCount(), 3);
  EXPECT_EQ(run->storedCount(), 0);
  int started = 0;
  QList<QStringList> rowsAtEvents;
  QObject::connect(run.get(), &OcrRun::started, [&] {
    ++started;
    EXPECT_EQ(run->done(), 0);
    EXPECT_EQ(run->total(), 3);
  });
  QObject::connect(run.get(), &OcrRun::progressed, [&] {
    // Read inside the handler, so this is the store's state at the moment of the signal. The keys
    // come in no fixed order, hence the sort.
    QStringList rows = store.ocrCheckpoint(run->hash()).keys();
    rows.sort();
    rowsAtEvents.append(rows);
  });
  std::optional<Outcome> outcome;
  wait(runInto(*run, {.lang = QStringLiteral("ko"), .merge = false, .markers = true}, outcome));
  ASSERT_EQ(outcome, Outcome::done) << run->error().toStdString();
  EXPECT_EQ(started, 1);
  const QString p1 = QStringLiteral("001.png"), p2 = QStringLiteral("002.png"),
                p3 = QStringLiteral("003.png");
  // The failure event, then the three page events (the given-up page without a row).
  EXPECT_EQ(rowsAtEvents, (QList<QStringList>{{}, {}, {p2}, {p2, p3}}));
  EXPECT_EQ(run->failedPages(), QStringList{p1});
  EXPECT_EQ(run->done(), 3);
  // Fewer than done(): the given-up page counts as done but gets no row, so a later run can send
  // it again.
  EXPECT_EQ(run->storedCount(), 2);
  // A blank page does have a row, with an empty text; the fallback would show if the row were
  // missing.
  EXPECT_EQ(store.ocrCheckpoint(run->hash()).value(p3, QStringLiteral("<none>")), QString());
  const QString out = dir.filePath(QStringLiteral("Comic_ocr.txt"));
  EXPECT_EQ(run->outputPath(), out);
  EXPECT_EQ(readText(out),
            QStringLiteral("===== 002 (002.png) =====\n") + FakeService::ocrTextOf(pageImage(2)));
  // One checkpoint at the second page event, one after the file.
  EXPECT_EQ(run->checkpointsMade(), 2);
  // The third page event is the only one since the checkpoint at the second. The checkpoint after
  // the file does not set this count back.
  EXPECT_EQ(run->eventsSinceCheckpoint(), 1);
  EXPECT_FALSE(run->isRunning());
}

// A cancel keeps the pages that arrived; the next run sends only the others.
TEST_F(OcrRunTest, ACancelledRunKeepsItsPagesAndTheNextSendsTheRest) {
  const QString folder = folderWith(QStringLiteral("Long"), 5);
  std::unique_ptr<OcrRun> run = opened(folder);
  clock->hold = true;
  std::optional<Outcome> outcome;
  // Started without waiting, since the test itself has to release the pauses.
  spawn(runInto(*run, {}, outcome));
  // The condition also drives the run: each check that fails releases one wait. It stops releasing
  // once page 2 is done and its pause is held, which gives a fixed point to cancel at.
  // releaseOne() is also called while a request is under way, so it must accept an empty queue.
  ASSERT_TRUE(waitUntil([&] {
    if (run->done() == 2 && clock->pending.size() == 1)
      return true;
    clock->releaseOne();
    return false;
  }));
  EXPECT_TRUE(run->isRunning());
  EXPECT_EQ(run->currentPage(), QStringLiteral("002.png"));
  ASSERT_TRUE(run->cancel());
  // The second run below gets no releases from the test, so this has to end the holding as well as
  // free the current wait.
  clock->releaseAll();
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome, Outcome::cancelled);
  EXPECT_EQ(sent(), 2);
  EXPECT_EQ(run->storedCount(), 2);
  EXPECT_EQ(run->checkpointsMade(), 1); // the cancellation's
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Long_ocr.txt"))));

  // Without the reset the old outcome would stay visible until the second run ends.
  outcome.reset();
  wait(runInto(*run, {}, outcome));
  EXPECT_EQ(outcome, Outcome::done);
  // The count covers both runs: 2 pages before the cancel and the 3 that were left.
  EXPECT_EQ(sent(), 5);
  EXPECT_EQ(run->storedCount(), 5);
  EXPECT_TRUE(QFileInfo::exists(run->outputPath()));

  // Forgetting the rows makes the next run send every page again.
  run->clearStored();
  EXPECT_EQ(run->storedCount(), 0);
  EXPECT_TRUE(store.ocrCheckpoint(run->hash()).isEmpty());
}

// Stopped with a request waiting on a peer that never answers: the request
// ends now, the run ends as left, and nothing is stored.
TEST_F(OcrRunTest, StopAbortsTheRequestInFlightAndStoresNothing) {
  const QString folder = folderWith(QStringLiteral("Hung"), 2);
  service.addFault({.path = FakeService::kAzurePath, .times = -1, .hang = true});
  std::unique_ptr<OcrRun> run = opened(folder);
  std::optional<Outcome> outcome;
  spawn(runInto(*run, {}, outcome));
  // Waits until the request has reached the service, so that stop() meets it in flight and not
  // before it was sent.
  ASSERT_TRUE(waitUntil([&] { return service.ocrCalls() == 1 && service.openConnections() == 1; }));
  run->stop();
  // The 20 s limit lies below the 120 s and 180 s timeouts set in opened(), so a run that ended
  // only through one of those would fail here.
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 20s));
  EXPECT_EQ(outcome, Outcome::left);
  // The closed connection shows that the request was really aborted and not just left behind.
  EXPECT_TRUE(waitUntil([&] { return service.openConnections() == 0; }));
  EXPECT_EQ(service.ocrCalls(), 1);
  EXPECT_TRUE(store.ocrCheckpoint(run->hash()).isEmpty());
}

// A key error ends the run with the service's answer; the page before it is kept.
TEST_F(OcrRunTest, AKeyErrorFailsTheRunAndKeepsThePagesBefore) {
  const QString folder = folderWith(QStringLiteral("Keyed"), 3);
  // Faults are used up in the order they were added: this answer goes to page 1, the 401 below to
  // page 2.
  service.addFault({.path = FakeService::kAzurePath,
                    .status = 200,
                    .rawBody = R"({"readResult":{"blocks":[{"lines":[{"text":"하나"}]}]}})"});
  service.addFault({.path = FakeService::kAzurePath,
                    .status = 401,
                    .rawBody = R"({"error":{"code":"401","message":"Access denied"}})"});
  std::unique_ptr<OcrRun> run = opened(folder);
  std::optional<Outcome> outcome;
  wait(runInto(*run, {}, outcome));
  EXPECT_EQ(outcome, Outcome::failed);
  EXPECT_EQ(run->error(), QStringLiteral(R"(Azure 401: {"error":{"code":"401","message":"Access denied"}})"));
  // The 401 is not retried and page 3 is not sent, so two calls are all there are.
  EXPECT_EQ(service.ocrCalls(), 2);
  EXPECT_EQ(run->storedCount(), 1);
  EXPECT_EQ(store.ocrCheckpoint(run->hash()).value(QStringLiteral("001.png")), QStringLiteral("하나"));
  // A failed run makes its closing checkpoint too, as a cancelled one does.
  EXPECT_EQ(run->checkpointsMade(), 1);
}

TEST_F(OcrRunTest, ASourceThatCannotBeOpenedSaysWhyAndRunsNothing) {
  // Built directly because opened() expects the opening to succeed.
  OcrRun run(*container, {OcrSourceKind::imageFolder, dir.filePath(QStringLiteral("gone")), {}});
  try {
    wait(run.open());
    ADD_FAILURE() << "opened";
  } catch (const std::exception &e) {
    EXPECT_EQ(errorText(e),
              QStringLiteral("폴더를 찾을 수 없습니다: ") + dir.filePath(QStringLiteral("gone")));
  }
  EXPECT_FALSE(run.isOpen());
  std::optional<Outcome> outcome;
  wait(runInto(run, {}, outcome));
  EXPECT_EQ(outcome, Outcome::left);
  // Nothing is running, so there is nothing to cancel and the answer is false.
  EXPECT_FALSE(run.cancel());
  EXPECT_EQ(service.ocrCalls(), 0);
}

} // namespace
