/*
 * Checks that a provider container makes values on first use, keeps them, remakes those whose
 * watched inputs changed, and destroys them with itself. The providers are file-wide constants
 * while their values belong to a container, so each test starts with a fresh one. Build counters
 * and changing return values tell a kept value from a remade one. SetUp clears only the build
 * counters; tests that depend on the log or on the answer numbers set those themselves. Late
 * answers come from a timer.
 */
#include "application/providers/provider_container.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

int g_sortBuilds = 0;
int g_listBuilds = 0;
int g_clockBuilds = 0;

const StateProvider<int> sortProvider{[](ProviderRef) {
  ++g_sortBuilds;
  return 1;
}};
// The value carries its build number: 100 is the first build, 200 the second, so a text that
// contains it shows which build was read.
const Provider<int> clockProvider{[](ProviderRef) { return ++g_clockBuilds * 100; }};
// Watches the sort, only reads the clock.
const Provider<QString> listProvider{[](ProviderRef ref) {
  ++g_listBuilds;
  return QStringLiteral("sort=%1 clock=%2").arg(ref.watch(sortProvider)).arg(ref.read(clockProvider));
}};
// Has no creator of its own; reading it throws until a container overrides it.
const Provider<QString> storeProvider{Provider<QString>::injected()};
const Provider<QString> usesStoreProvider{[](ProviderRef ref) { return ref.watch(storeProvider) + "!"; }};

struct Counts {
  void reset() { g_sortBuilds = g_listBuilds = g_clockBuilds = 0; }
};

class ProviderContainerTest : public ::testing::Test {
protected:
  void SetUp() override { Counts{}.reset(); }
};

TEST_F(ProviderContainerTest, ValuesAreMadeOnFirstUseAndKept) {
  ProviderContainer c;
  EXPECT_EQ(g_listBuilds, 0);
  EXPECT_EQ(c.read(listProvider), "sort=1 clock=100");
  EXPECT_EQ(c.read(listProvider), "sort=1 clock=100");
  EXPECT_EQ(g_listBuilds, 1);
  EXPECT_EQ(g_sortBuilds, 1);
  EXPECT_EQ(g_clockBuilds, 1);
  // A second container has values of its own.
  ProviderContainer other;
  // The build counter is shared by all containers, so the second container's clock is build 2 and
  // gives 200, while its sort starts at 1 again.
  EXPECT_EQ(other.read(listProvider), "sort=1 clock=200");
}

TEST_F(ProviderContainerTest, WatchedChangesRemakeDependentsButReadsDoNot) {
  ProviderContainer c;
  ASSERT_EQ(c.read(listProvider), "sort=1 clock=100");

  c.set(sortProvider, 2);
  EXPECT_EQ(c.read(listProvider), "sort=2 clock=100") << "the clock is only read, so it stays";
  EXPECT_EQ(g_listBuilds, 2);

  c.set(sortProvider, 2); // the same value tells nobody
  EXPECT_EQ(c.read(listProvider), "sort=2 clock=100");
  EXPECT_EQ(g_listBuilds, 2);

  // The list was built from clock 100 and keeps that text, while a direct read of the clock gives
  // its second build.
  c.invalidate(clockProvider);
  EXPECT_EQ(c.read(listProvider), "sort=2 clock=100") << "reading does not make a dependency";
  EXPECT_EQ(c.read(clockProvider), 200);

  c.invalidate(listProvider);
  // Now the list itself is remade and reads the current clock, so 200 appears for the first time.
  EXPECT_EQ(c.read(listProvider), "sort=2 clock=200");
  EXPECT_EQ(g_listBuilds, 3);

  // Invalidating a state provider starts it again from its creator, and its
  // dependents follow.
  c.invalidate(sortProvider);
  EXPECT_EQ(c.read(listProvider), "sort=1 clock=200");
  EXPECT_EQ(g_sortBuilds, 2);

  c.invalidate(usesStoreProvider); // never made: nothing happens
}

TEST_F(ProviderContainerTest, InjectedProvidersFailUntilStartUpGivesThem) {
  {
    ProviderContainer c;
    try {
      // The error starts in storeProvider and passes through the creator that watches it.
      c.read(usesStoreProvider);
      FAIL() << "expected a failure";
    } catch (const UnimplementedError &e) {
      EXPECT_EQ(e.message(), "main에서 주입");
    }
    // The failure is not kept: it fails again the same way.
    EXPECT_THROW(c.read(storeProvider), UnimplementedError);
  }
  ProviderContainer c(
      {storeProvider.overrideWithValue("db"), clockProvider.overrideWith([](ProviderRef) { return 7; })});
  EXPECT_EQ(c.read(usesStoreProvider), "db!");
  EXPECT_EQ(c.read(listProvider), "sort=1 clock=7");
  // An override replaces the creator, so the original one, which counts, never ran.
  EXPECT_EQ(g_clockBuilds, 0);
}

TEST_F(ProviderContainerTest, ListenersHearChangesUntilTheirSubscriptionGoes) {
  QStringList heard;
  // Declared outside the block so that it outlives the container it came from.
  Subscription kept;
  {
    ProviderContainer c;
    Subscription s = c.listen(listProvider, [&](const QString &v) { heard << v; });
    EXPECT_TRUE(heard.isEmpty()) << "listen does not call at once";
    // Nobody reads the list after this change; the listener alone makes the container rebuild it.
    c.set(sortProvider, 5);
    EXPECT_EQ(heard, QStringList{"sort=5 clock=100"}) << "a listened value is remade at once";
    s.cancel();
    c.set(sortProvider, 6);
    EXPECT_EQ(heard.size(), 1);

    kept = c.watch(sortProvider, [&](int v) { heard << QString::number(v); });
    EXPECT_EQ(heard.last(), "6") << "watch calls at once";
    c.set(sortProvider, 7);
    EXPECT_EQ(heard.last(), "7");
  }
  kept.cancel(); // after the container died: harmless
}

// Harmless by itself. loopB needs loopA to be declared first, so the circle is closed only by the
// override in the test.
const Provider<int> loopA{[](ProviderRef) { return 0; }};
const Provider<int> loopB{[](ProviderRef ref) { return ref.watch(loopA) + 1; }};

TEST_F(ProviderContainerTest, ACreatorThatWatchesItselfFails) {
  ProviderContainer c({loopA.overrideWith([](ProviderRef ref) { return ref.watch(loopB); })});
  // The circle a, b, a has to end in an exception instead of endless recursion.
  EXPECT_THROW(c.read(loopA), std::logic_error);
}

class CounterNotifier : public StateNotifier<int> {
public:
  explicit CounterNotifier(int start, std::vector<QString> *log) : StateNotifier(start), log_(log) {}
  ~CounterNotifier() override { log_->push_back(QStringLiteral("notifier gone")); }
  // Goes through setState() even for n = 0; an equal state is then not passed on to listeners.
  void add(int n) { setState(state() + n); }

private:
  std::vector<QString> *log_;
};

std::vector<QString> g_log;

const NotifierProvider<CounterNotifier> counterProvider{
    [](ProviderRef) { return std::make_unique<CounterNotifier>(10, &g_log); }};

struct Labelled {
  QString text;
  ~Labelled() { g_log.push_back(QStringLiteral("label gone: ") + text); }
};
const Provider<std::shared_ptr<Labelled>> labelProvider{[](ProviderRef ref) {
  // The temporary logs as well when it dies. The declared destructor leaves Labelled without a
  // move constructor, so the text is copied and both objects log the full label.
  return std::make_shared<Labelled>(Labelled{QString::number(ref.watch(counterProvider).state())});
}};

TEST_F(ProviderContainerTest, NotifierChangesReachListenersAndDependents) {
  g_log.clear();
  {
    ProviderContainer c;
    std::vector<int> heard;
    Subscription s = c.listen(counterProvider, [&](CounterNotifier &n) { heard.push_back(n.state()); });
    EXPECT_EQ(c.read(labelProvider)->text, "10");
    c.read(counterProvider).add(5);
    EXPECT_EQ(heard, std::vector<int>{15});
    EXPECT_EQ(c.read(labelProvider)->text, "15");
    c.read(counterProvider).add(0); // same state: no news
    EXPECT_EQ(heard.size(), 1u);
    // Drops the lines written while labels were built and replaced, leaving only what the
    // container's end adds.
    g_log.clear();
  }
  // The value made later goes first.
  EXPECT_EQ(g_log, (std::vector<QString>{"label gone: 15", "notifier gone"}));
}

// Future providers: the answers come from a timer so that they are late.
int g_answer = 0;
int g_answered = 0; // runs whose timer has fired
bool g_fail = false;
const FutureProvider<int> answerProvider{[](ProviderRef) -> QCoro::Task<int> {
  // Both globals are copied before the wait, so changing them later does not touch a run under
  // way, and the answer names its run.
  const int answer = ++g_answer;
  const bool fail = g_fail;
  QTimer timer;
  timer.start(10ms);
  co_await timer;
  // Counted before the throw, so failed runs are included.
  ++g_answered;
  if (fail)
    throw AppError(QStringLiteral("no answer"));
  co_return answer;
}};

TEST_F(ProviderContainerTest, FutureProvidersLoadKeepThePreviousAnswerAndFail) {
  g_answer = 0;
  g_fail = false;
  ProviderContainer c;
  std::vector<QString> states;
  // Writes a state as loading/value/error: "loading/1/-" is a new run under way with the earlier
  // answer 1 still there.
  auto describe = [](const AsyncValue<int> &v) {
    return QStringLiteral("%1/%2/%3")
        .arg(v.loading ? "loading" : "done")
        .arg(v.hasValue() ? QString::number(*v.value) : "-")
        .arg(v.hasError() ? "error" : "-");
  };
  Subscription s = c.watch(answerProvider, [&](const AsyncValue<int> &v) { states.push_back(describe(v)); });
  EXPECT_EQ(test::runTask(c.future(answerProvider)), 1);
  c.invalidate(answerProvider);
  EXPECT_EQ(describe(c.read(answerProvider)), "loading/1/-") << "the previous answer stays meanwhile";
  EXPECT_EQ(test::runTask(c.future(answerProvider)), 2);

  // Has to be set before invalidate(), because a run reads the flag as it starts.
  g_fail = true;
  c.invalidate(answerProvider);
  EXPECT_THROW(test::runTask(c.future(answerProvider)), AppError);
  // While the third run loads, answer 2 stays visible; its failure then removes the value and
  // leaves only the error.
  EXPECT_EQ(states, (std::vector<QString>{"loading/-/-", "done/1/-", "loading/1/-", "done/2/-", "loading/2/-",
                                          "done/-/error"}));
}

TEST_F(ProviderContainerTest, ALateAnswerOfAnOlderRunIsDropped) {
  g_answer = 0;
  g_answered = 0;
  g_fail = false;
  ProviderContainer c;
  c.read(answerProvider); // run 1 starts
  EXPECT_EQ(test::runTask(c.future(answerProvider)), 1);
  // Nothing listens in this test, so the read after each invalidate() is what starts the next run.
  c.invalidate(answerProvider);
  c.read(answerProvider); // run 2
  c.invalidate(answerProvider);
  c.read(answerProvider); // run 3 replaces run 2
  EXPECT_EQ(test::runTask(c.future(answerProvider)), 3);
  // Run 2's answer arrives late, or has arrived, and changes nothing.
  ASSERT_TRUE(QTest::qWaitFor([] { return g_answered == 3; }, 5000));
  // All three timers have fired by now, so the answer of run 2 can no longer come and replace this
  // one.
  EXPECT_EQ(*c.read(answerProvider).value, 3);
}

TEST_F(ProviderContainerTest, WaitingForAFutureEndsWhenTheContainerDies) {
  g_fail = false;
  auto c = std::make_unique<ProviderContainer>();
  auto waiting = c->future(answerProvider);
  // Fires from the event loop once runTask() is waiting, with the 10 ms timer of the answer
  // normally still to run.
  QTimer::singleShot(0, [&] { c.reset(); });
  // The waiting task has to end with an error, since no answer can reach it once the container is
  // gone.
  EXPECT_THROW(test::runTask(std::move(waiting)), std::runtime_error);
}

} // namespace
