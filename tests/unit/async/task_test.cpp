// Tasks, scopes, the shared result and the combinators, driven in virtual time.
#include "core/async/task.hpp"

#include <gtest/gtest.h>

#include "core/async/combinators.hpp"
#include "core/async/shared_result.hpp"
#include "support/fake_loop.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

class TaskTest : public test::FakeLoopTest {
 public:
  Task<int> answerAfter(std::chrono::milliseconds wait, int value) {
    mark("start " + std::to_string(value));
    co_await sleep(wait);
    mark("end " + std::to_string(value));
    co_return value;
  }
  // The message is taken by value because the frame outlives the call: a reference to a temporary
  // string could dangle once the sleep suspends.
  Task<int> failAfter(std::chrono::milliseconds wait, std::string message) {
    co_await sleep(wait);
    throw AppError(message);
  }
  Task<int> immediate(int value) { co_return value; }
};

// Marks when it is destroyed, to see that a cancelled frame goes away.
struct Tracer {
  std::vector<std::string>* log;
  ~Tracer() { log->push_back("frame destroyed"); }
};

TEST_F(TaskTest, AwaitRunsTheTaskAtOnceUpToItsFirstSuspension) {
  TaskScope scope;
  // The lambda captures nothing and gets the fixture as a parameter. Parameters are stored in the
  // coroutine frame, whereas captures stay in the closure, which may be gone when the task
  // resumes. The other spawned lambdas here follow the same rule.
  auto outer = [](TaskTest* self) -> Task<void> {
    self->mark("outer before");
    Task<int> inner = self->answerAfter(2s, 7);
    self->mark("inner created");  // a task does nothing until awaited
    const int v = co_await std::move(inner);
    self->mark("outer got " + std::to_string(v));
  };
  scope.spawn(outer(this));
  mark("spawn returned");
  runFor(10s);
  // spawn() runs the outer task and, through it, the inner one until the sleep suspends both, so
  // "start 7" comes before "spawn returned". At 2 s the inner task ends and the outer one
  // continues in the same moment.
  EXPECT_EQ(timeline(),
            (std::vector<std::string>{"t=0 outer before", "t=0 inner created", "t=0 start 7",
                                      "t=0 spawn returned", "t=2 end 7", "t=2 outer got 7"}));
}

TEST_F(TaskTest, ValuesAndErrorsTravelUpTheChain) {
  EXPECT_EQ(run(answerAfter(1s, 3)), 3);
  try {
    run(failAfter(1s, "boom"));
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "Exception: boom");
  }
}

TEST_F(TaskTest, ManySynchronousAwaitsDoNotGrowTheStack) {
  auto loop = [](TaskTest* self) -> Task<long> {
    long sum = 0;
    // Each of these tasks finishes without suspending. If every finished await resumed its caller
    // by a nested call, 200000 stack frames would pile up and overflow the stack.
    for (int i = 0; i < 200000; ++i) sum += co_await self->immediate(1);
    co_return sum;
  };
  EXPECT_EQ(run(loop(this)), 200000);
}

TEST_F(TaskTest, AnErrorEscapingASpawnedTaskReachesTheHook) {
  TaskScope scope;
  auto failing = [](TaskTest* self) -> Task<void> { co_await self->failAfter(1s, "lost"); };
  // Nobody awaits a spawned task, so there is no caller to rethrow to; its error goes to the hook,
  // and the failed task still leaves the scope.
  scope.spawn(failing(this));
  runFor(2s);
  EXPECT_EQ(uncaughtErrors(), std::vector<std::string>{"Exception: lost"});
  EXPECT_EQ(scope.size(), 0u);
}

TEST_F(TaskTest, ClosingTheScopeDestroysWaitingFramesWithoutResumingThem) {
  std::vector<std::string> log;
  auto waiter = [](std::vector<std::string>* log) -> Task<void> {
    Tracer tracer{log};
    co_await sleep(5s);
    log->push_back("resumed");
  };
  {
    TaskScope scope;
    scope.spawn(waiter(&log));
    scope.spawn(waiter(&log));
    EXPECT_EQ(scope.size(), 2u);
    scope.close();
    // The frames are gone by the time close() returns, with no turn of the loop needed.
    EXPECT_EQ(log, (std::vector<std::string>{"frame destroyed", "frame destroyed"}));
    // The tracer is built inside the body, so a task that never starts logs nothing, and the log
    // stays at two entries.
    scope.spawn(waiter(&log));  // a closed scope starts nothing
  }
  // Destroying a frame also withdraws the timer of its sleep; one left behind would try to resume
  // a frame that no longer exists.
  EXPECT_EQ(fake().pendingTimers(), 0u);
  runFor(10s);
  EXPECT_EQ(log.size(), 2u);  // nothing resumed; the third never started
}

TEST_F(TaskTest, ATaskMayCloseItsOwnScope) {
  std::vector<std::string> log;
  auto owner = std::make_unique<TaskScope>();
  auto closer = [](std::unique_ptr<TaskScope>* owner, std::vector<std::string>* log) -> Task<void> {
    Tracer tracer{log};
    co_await sleep(1s);
    // The running frame cannot be destroyed under its own feet. It continues to its next
    // suspension, the second sleep, and is destroyed there: "after close" is logged, "never" is
    // not.
    owner->reset();  // the owner goes away while this task runs
    log->push_back("after close");
    co_await sleep(1s);
    log->push_back("never");
  };
  owner->spawn(closer(&owner, &log));
  runFor(5s);
  EXPECT_EQ(log, (std::vector<std::string>{"after close", "frame destroyed"}));
}

TEST_F(TaskTest, SharedResultWakesEveryWaiterOnALaterTurn) {
  TaskScope scope;
  Completer<std::string> completer;
  SharedResult<std::string> result = completer.result();
  auto waiter = [](TaskTest* self, SharedResult<std::string> r, int n) -> Task<void> {
    const std::string v = co_await r;
    self->mark("waiter " + std::to_string(n) + " got " + v);
  };
  scope.spawn(waiter(this, result, 1));
  scope.spawn(waiter(this, result, 2));
  // complete() only schedules the waiters, so the caller's own mark comes first. A result can be
  // completed once; a second try throws and leaves the first value in place.
  completer.complete("ready");
  mark("completed");
  EXPECT_THROW(completer.complete("again"), StateError);
  runFor(0ms);
  scope.spawn(waiter(this, result, 3));  // a late waiter still gets the value
  runFor(1s);
  EXPECT_EQ(timeline(),
            (std::vector<std::string>{"t=0 completed", "t=0 waiter 1 got ready",
                                      "t=0 waiter 2 got ready", "t=0 waiter 3 got ready"}));
}

TEST_F(TaskTest, SharedResultOfATaskCarriesItsError) {
  TaskScope scope;
  // The scope runs the task, and the result keeps its outcome. The error is stored for whoever
  // awaits it, each time anew, so it does not count as uncaught and the hook stays empty.
  SharedResult<int> result(scope, failAfter(3s, "load failed"));
  auto awaitTwice = [](SharedResult<int> r) -> Task<int> {
    int failures = 0;
    for (int i = 0; i < 2; ++i) {
      try {
        co_await r;
      } catch (const AppError&) {
        ++failures;
      }
    }
    co_return failures;
  };
  EXPECT_EQ(run(awaitTwice(result)), 2);
  EXPECT_TRUE(uncaughtErrors().empty());
}

TEST_F(TaskTest, WhenAllRunsSideBySideAndKeepsInputOrder) {
  std::vector<Task<int>> tasks;
  tasks.push_back(answerAfter(3s, 1));
  tasks.push_back(answerAfter(1s, 2));
  tasks.push_back(answerAfter(2s, 3));
  EXPECT_EQ(run(whenAll(std::move(tasks))), (std::vector<int>{1, 2, 3}));
  // The waits overlap: the total is the longest, 3 s, not the sum of 6 s. Values are placed by
  // input position although the tasks end in the order 2, 3, 1.
  EXPECT_EQ(fake().elapsed(), 3s);
  EXPECT_EQ(timeline(), (std::vector<std::string>{"t=0 start 1", "t=0 start 2", "t=0 start 3",
                                                  "t=1 end 2", "t=2 end 3", "t=3 end 1"}));
}

TEST_F(TaskTest, WhenAllWaitsForAllThenRethrowsTheFirstError) {
  std::vector<Task<int>> tasks;
  // The messages name the order in time, not in the vector: this one fails at 2 s, the next at 1
  // s. The earlier failure wins, but it is rethrown only at 5 s, when the last task has ended.
  tasks.push_back(failAfter(2s, "second"));
  tasks.push_back(failAfter(1s, "first"));
  tasks.push_back(answerAfter(5s, 9));
  EXPECT_THROW(
      {
        try {
          // The message is checked in the inner handler, which then rethrows so that EXPECT_THROW
          // can still check the type.
          run(whenAll(std::move(tasks)));
        } catch (const AppError& e) {
          EXPECT_EQ(e.message(), "first");
          throw;
        }
      },
      AppError);
  EXPECT_EQ(fake().elapsed(), 5s);
}

TEST_F(TaskTest, WithTimeoutCancelsTheSlowTask) {
  std::vector<std::string> log;
  auto slow = [](std::vector<std::string>* log) -> Task<int> {
    Tracer tracer{log};
    co_await sleep(60s);
    co_return 1;
  };
  try {
    run(withTimeout(slow(&log), 15s));
    FAIL() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "TimeoutException after 15 s");
  }
  // By the time the caller sees the time-out, the slow frame has been destroyed and its 60 s timer
  // removed, so nothing of it can run later.
  EXPECT_EQ(log, std::vector<std::string>{"frame destroyed"});
  EXPECT_EQ(fake().elapsed(), 15s);
  EXPECT_EQ(fake().pendingTimers(), 0u);
  // A task that beats its deadline hands its value through unchanged.
  EXPECT_EQ(run(withTimeout(answerAfter(1s, 4), 15s)), 4);
}

}  // namespace
}  // namespace zelk
