// What may stand inside a co_await expression with this compiler. GCC 12
// destroys twice an object built by braces there (an aggregate, a designated
// initialiser, a lambda's closure with captures) when it has a destructor, and
// rejects a std::initializer_list there ("array used as initializer"); those
// are named before the co_await. Everything below is used freely and stays
// sound: under AddressSanitizer a second destruction is a use after free.
#include "application/async/spawn.h"
#include "core/async/await_job.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

int live = 0;

// Owns heap memory, so a double destruction is a double free. Not an
// aggregate: it is built by its constructor, not by braces.
class Counted {
public:
  explicit Counted(int n) : value_(std::make_unique<int>(n)) { ++live; }
  Counted(const Counted &o) : value_(std::make_unique<int>(*o.value_)) { ++live; }
  Counted(Counted &&o) noexcept : value_(std::make_unique<int>(*o.value_)) { ++live; }
  ~Counted() { --live; }
  int value() const { return *value_; }

private:
  std::unique_ptr<int> value_;
};

QCoro::Task<int> later(Counted c, QString text) {
  co_await QCoro::sleepFor(1ms); // really suspends
  co_return c.value() + int(text.size());
}

int sum(Counted c, int n) {
  return c.value() + n;
}

QCoro::Task<int> awaitsTemporaries() {
  // A temporary task, with temporaries among its arguments.
  int total = co_await later(Counted(1), QStringLiteral("ab"));
  // A job's future built in the expression from a named function and temporaries.
  total += co_await awaitJob(QtConcurrent::run(&sum, Counted(10), 5));
  // Two awaits in one expression.
  total += co_await later(Counted(100), QString()) + co_await later(Counted(1000), QStringLiteral("x"));
  co_return total;
}

QCoro::Task<int> awaitsANamedLambda() {
  const Counted captured(7);
  // The closure has a capture with a destructor: it is named first.
  auto body = [captured] { return captured.value() * 2; };
  co_return co_await awaitJob(QtConcurrent::run(body));
}

TEST(CoAwaitTemporaries, TemporariesAndTemporaryTasksInsideACoAwaitAreDestroyedOnce) {
  live = 0;
  EXPECT_EQ(test::runTask(awaitsTemporaries()), 3 + 15 + 100 + 1001);
  EXPECT_EQ(live, 0);
}

TEST(CoAwaitTemporaries, ALambdaWithCapturesIsNamedBeforeTheAwait) {
  live = 0;
  EXPECT_EQ(test::runTask(awaitsANamedLambda()), 14);
  EXPECT_EQ(live, 0);
}

} // namespace
