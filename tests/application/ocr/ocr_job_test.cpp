/*
 * Runs OCR jobs against a fake HTTP service and compares the events, waits, image loads and
 * requests they leave behind. consume() drains a job's generator into a log and turns an exception
 * into text, so a test can check the whole run once it has ended. The fixture builds provider,
 * pages and job around one service and one manual clock, and the job shares that clock with the
 * test. Faults are queued before the run starts, and stored results are handed to the job when it
 * is made. The last test checks the joining of texts alone, without a service.
 */
#include "application/ocr/ocr_job.h"
#include "data/ocr/cloud_ocr_providers.h"

#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/manual_ocr_clock.h"

#include <gtest/gtest.h>

#include <functional>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

using ManualClock = ManualOcrClock;

// ended is set after a normal end, an early break and a caught failure alike, so a failed run is
// recognised by error, not by ended.
struct RunLog {
  QList<OcrProgress> events;
  QString error;
  bool retryableError = false;
  bool ended = false;
};

// The coroutine frame keeps only references to job and log, so both must outlive the returned
// task. When onEvent returns false the loop is left and the generator is destroyed with the try
// block, even if the job has pages to go.
QCoro::Task<> consume(OcrJob &job, RunLog &log, std::function<bool(const OcrProgress &)> onEvent = {}) {
  try {
    QCoro::AsyncGenerator<OcrProgress> events = job.run();
    for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
      log.events.append(*it);
      if (onEvent && !onEvent(*it))
        break;
    }
  } catch (const OcrException &e) {
    log.error = e.message();
    // Only this branch records whether a retry was allowed; any other exception leaves the flag
    // false.
    log.retryableError = e.retryable();
  } catch (const std::exception &e) {
    log.error = errorText(e);
  }
  log.ended = true;
}

OcrProgress pageEvent(int done, int total, const char *page) {
  return {.done = done, .total = total, .page = QString::fromLatin1(page)};
}
OcrProgress failedEvent(int done, int total, const char *page) {
  return {.done = done, .total = total, .failed = QString::fromLatin1(page)};
}
OcrProgress finalEvent(int done, int total) {
  return {.done = done, .total = total, .finished = true};
}
OcrProgress cancelEvent(int done, int total) {
  return {.done = done, .total = total, .cancelled = true};
}

// The job against a real provider and the fake service; each page's image is
// its own name's bytes, so the fake's text names the page.
struct JobTest : ::testing::Test {
  std::shared_ptr<OcrProvider> provider() {
    // The key is taken from the fake itself, so both sides agree on it.
    return std::make_shared<AzureOcrProvider>(service.baseUrl(), service.ocr().azureKey, OcrTimeouts{3s, 3s});
  }
  QList<OcrPageInput> pages(QStringList names) {
    QList<OcrPageInput> out;
    for (const QString &n : names)
      out.append({n, [this, n]() -> QCoro::Task<QByteArray> {
                    // Logged per call, not per page: a retry that reads the image again shows up
                    // as a repeated name. The name is captured by copy because the load runs after
                    // the loop in pages() is over.
                    loads.append(n);
                    co_return n.toUtf8();
                  }});
    return out;
  }
  std::unique_ptr<OcrJob> job(QStringList names, QHash<QString, QString> results = {}) {
    return std::make_unique<OcrJob>(provider(), pages(std::move(names)), std::move(results),
                                    QStringLiteral("ko"), OcrJob::kPause, clock);
  }
  // Counts requests, not pages, so retries and requests answered with a fault are included.
  int sent() const { return int(service.requestsTo(FakeService::kAzurePath).size()); }

  void SetUp() override {
    service.ocr().textFor = [](const QByteArray &image) {
      return QStringLiteral("text of ") + QString::fromUtf8(image);
    };
  }

  FakeService service;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  QStringList loads;
};

TEST_F(JobTest, SkipsStoredPagesAndPausesOnlyAfterSentPages) {
  // Page b is stored beforehand and counts as done from the start, which is why the first event,
  // for a, already says 2 of 3.
  auto j = job({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
               {{QStringLiteral("b"), QStringLiteral("B")}});
  RunLog log;
  wait(consume(*j, log));
  EXPECT_TRUE(log.error.isEmpty()) << log.error.toStdString();
  EXPECT_EQ(log.events, (QList<OcrProgress>{pageEvent(2, 3, "a"), pageEvent(3, 3, "c"), finalEvent(3, 3)}));
  // One pause for each of the two sent pages, also after the last one; the stored page adds none.
  EXPECT_EQ(clock->waits, (QList<milliseconds>{400ms, 400ms}));
  EXPECT_EQ(loads, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
  EXPECT_EQ(sent(), 2);
  EXPECT_EQ(j->results().value(QStringLiteral("a")), QStringLiteral("text of a"));
  EXPECT_EQ(j->results().value(QStringLiteral("b")), QStringLiteral("B"));
}

TEST_F(JobTest, EveryPageStoredGivesOnlyTheFinalEvent) {
  // An empty text still counts as stored: the key decides, so a is not sent again.
  auto j = job({QStringLiteral("a"), QStringLiteral("b")},
               {{QStringLiteral("a"), QString()}, {QStringLiteral("b"), QStringLiteral("B")}});
  RunLog log;
  wait(consume(*j, log));
  EXPECT_EQ(log.events, (QList<OcrProgress>{finalEvent(2, 2)}));
  EXPECT_TRUE(clock->waits.isEmpty());
  EXPECT_EQ(sent(), 0);
}

TEST_F(JobTest, RetriesAfterTwoAndFourSecondsThenGivesThePageUp) {
  // Three faults use up the first try of a and both retries, so the fourth request, for b, gets a
  // real answer.
  service.addFault({.path = FakeService::kAzurePath, .times = 3, .status = 503, .rawBody = "busy"});
  auto j = job({QStringLiteral("a"), QStringLiteral("b")});
  RunLog log;
  wait(consume(*j, log));
  EXPECT_TRUE(log.error.isEmpty());
  EXPECT_EQ(log.events, (QList<OcrProgress>{failedEvent(0, 2, "a"), pageEvent(1, 2, "a"),
                                            pageEvent(2, 2, "b"), finalEvent(2, 2)}));
  // 2 s and 4 s lie between the three tries of a; then comes one 400 ms pause per page, also for
  // the page given up.
  EXPECT_EQ(clock->waits, (QList<milliseconds>{2000ms, 4000ms, 400ms, 400ms}));
  EXPECT_EQ(loads, (QStringList{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a"),
                                QStringLiteral("b")}));
  // The fallback "absent" tells a missing key from an empty text: the given-up page is in the
  // results, with nothing in it.
  EXPECT_EQ(j->results().value(QStringLiteral("a"), QStringLiteral("absent")), QString());
  EXPECT_EQ(j->assemble(true), QStringLiteral("===== 002 (b) =====\ntext of b"));
}

TEST_F(JobTest, ASecondRetrySucceeds) {
  // Two refusals, then an answer on the third request, so no failure event is expected.
  service.addFault({.path = FakeService::kAzurePath, .times = 2, .status = 429, .rawBody = "slow"});
  auto j = job({QStringLiteral("a")});
  RunLog log;
  wait(consume(*j, log));
  EXPECT_EQ(log.events, (QList<OcrProgress>{pageEvent(1, 1, "a"), finalEvent(1, 1)}));
  EXPECT_EQ(clock->waits, (QList<milliseconds>{2000ms, 4000ms, 400ms}));
  EXPECT_EQ(sent(), 3);
}

TEST_F(JobTest, ANonRetryableFailureEndsTheStreamAtOnce) {
  service.addFault({.path = FakeService::kAzurePath, .status = 401, .rawBody = "denied"});
  auto j = job({QStringLiteral("a"), QStringLiteral("b")});
  RunLog log;
  wait(consume(*j, log));
  // The error leaves the generator as an exception, so not even a failure event comes before it,
  // and b is never requested.
  EXPECT_TRUE(log.events.isEmpty());
  EXPECT_EQ(log.error, QStringLiteral("Azure 401: denied"));
  EXPECT_FALSE(log.retryableError);
  EXPECT_EQ(sent(), 1);
  EXPECT_TRUE(clock->waits.isEmpty());
}

TEST_F(JobTest, APageThatCannotBeReadEndsTheStream) {
  QList<OcrPageInput> list = pages({QStringLiteral("a")});
  list.append({QStringLiteral("broken"), []() -> QCoro::Task<QByteArray> {
                 throw AppError(QStringLiteral("unreadable entry"));
                 // Never reached, but a co_ keyword is what makes the lambda a coroutine. Without
                 // it the exception would leave the call itself instead of travelling in the task.
                 co_return QByteArray();
               }});
  list.append(pages({QStringLiteral("c")}));
  OcrJob j(provider(), list, {}, QStringLiteral("ko"), OcrJob::kPause, clock);
  RunLog log;
  wait(consume(j, log));
  // The total counts all three pages, although c is never reached.
  EXPECT_EQ(log.events, (QList<OcrProgress>{pageEvent(1, 3, "a")}));
  EXPECT_EQ(log.error, QStringLiteral("unreadable entry"));
  EXPECT_EQ(sent(), 1);
}

TEST_F(JobTest, CancelBeforeTheFirstPage) {
  auto j = job({QStringLiteral("a"), QStringLiteral("b")}, {{QStringLiteral("b"), QStringLiteral("B")}});
  j->cancel();
  RunLog log;
  wait(consume(*j, log));
  // Done is 1 because the stored b counts even when nothing was sent.
  EXPECT_EQ(log.events, (QList<OcrProgress>{cancelEvent(1, 2)}));
  EXPECT_EQ(sent(), 0);
}

TEST_F(JobTest, CancelDuringARetryWaitFinishesThatPageFirst) {
  service.addFault({.path = FakeService::kAzurePath, .status = 500, .rawBody = "x"});
  clock->hold = true;
  auto j = job({QStringLiteral("a"), QStringLiteral("b")});
  RunLog log;
  // Not waited for here: the test has to act while the job is held in its retry wait.
  auto running = consume(*j, log);
  ASSERT_TRUE(waitUntil([&] { return clock->pending.size() == 1; }));
  EXPECT_EQ(clock->waits, (QList<milliseconds>{2000ms}));
  j->cancel();
  clock->releaseOne(); // the retry goes out
  ASSERT_TRUE(waitUntil([&] { return clock->pending.size() == 1 && log.events.size() == 1; }));
  EXPECT_EQ(clock->waits, (QList<milliseconds>{2000ms, 400ms})); // the page's pause still comes
  clock->releaseOne();
  ASSERT_TRUE(waitUntil([&] { return log.ended; }));
  // The cancellation is reported only after the retried page has arrived and its pause has been
  // released.
  EXPECT_EQ(log.events, (QList<OcrProgress>{pageEvent(1, 2, "a"), cancelEvent(1, 2)}));
  EXPECT_EQ(sent(), 2);
  EXPECT_EQ(loads, (QStringList{QStringLiteral("a"), QStringLiteral("a")}));
}

TEST_F(JobTest, ACancelBetweenPagesStopsBeforeTheNextPage) {
  auto j = job({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  RunLog log;
  // The cancel comes from inside the loop, after the event for a and before the generator is
  // resumed.
  wait(consume(*j, log, [&](const OcrProgress &e) {
    if (e.page == u"a")
      j->cancel();
    return true;
  }));
  EXPECT_EQ(log.events, (QList<OcrProgress>{pageEvent(1, 3, "a"), cancelEvent(1, 3)}));
  EXPECT_EQ(sent(), 1);
}

TEST_F(JobTest, AListenerThatStopsReadingStopsTheJob) {
  auto j = job({QStringLiteral("a"), QStringLiteral("b")});
  RunLog log;
  wait(consume(*j, log, [](const OcrProgress &) { return false; }));
  // The run is gone with its generator; what it had queued has run.
  ASSERT_TRUE(drainQueue());
  // Neither a final nor a cancel event follows, since nobody resumes the generator.
  EXPECT_EQ(log.events.size(), 1);
  EXPECT_EQ(sent(), 1);
  EXPECT_EQ(loads, QStringList{QStringLiteral("a")});
}

TEST(OcrAssemble, WithAndWithoutMarkers) {
  // Page 2 has an empty text and page 3 no entry. Both are left out, yet the numbers keep the
  // place in the list, so the last marker says 004.
  const QStringList names{QStringLiteral("p/1.png"), QStringLiteral("p/2.png"), QStringLiteral("p/3.png"),
                          QStringLiteral("p/4.png")};
  const QHash<QString, QString> results{{QStringLiteral("p/1.png"), QStringLiteral("첫 쪽\n둘째 줄")},
                                        {QStringLiteral("p/2.png"), QString()},
                                        {QStringLiteral("p/4.png"), QStringLiteral("끝 쪽  \n")}};
  EXPECT_EQ(OcrJob::assemble(names, results, true),
            QStringLiteral("===== 001 (p/1.png) =====\n첫 쪽\n둘째 줄\n\n===== 004 (p/4.png) =====\n끝 쪽"));
  EXPECT_EQ(OcrJob::assemble(names, results, false), QStringLiteral("첫 쪽\n둘째 줄\n\n끝 쪽"));
  EXPECT_EQ(OcrJob::assemble(names, {}, true), QString());

  QStringList many;
  QHash<QString, QString> texts;
  // Index 999 becomes number 1000: the three digits are a minimum width, not a limit.
  for (int i = 0; i < 1000; ++i)
    many.append(QString::number(i));
  texts.insert(QStringLiteral("999"), QStringLiteral("x"));
  EXPECT_EQ(OcrJob::assemble(many, texts, true), QStringLiteral("===== 1000 (999) =====\nx"));
}

} // namespace
