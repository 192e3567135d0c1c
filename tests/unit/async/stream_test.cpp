// Broadcast streams and change notifiers: who hears what, and when.
#include "core/async/stream.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/async/change_notifier.hpp"
#include "support/fake_loop.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

class StreamTest : public test::FakeLoopTest {};

TEST_F(StreamTest, EventsArriveLaterInAddOrderToListenersOfTheMoment) {
  StreamController<int> numbers;
  StreamController<std::string> words;
  std::vector<std::string> seen;
  auto early =
      numbers.stream().listen([&](int n) { seen.push_back("early " + std::to_string(n)); });
  auto w = words.stream().listen([&](const std::string& s) { seen.push_back("word " + s); });
  numbers.add(1);
  words.add("x");
  // Who hears an event is settled by add(): this listener joins after 1 was added and before 2, so
  // it gets 2 alone, although neither has been delivered yet.
  auto late = numbers.stream().listen([&](int n) { seen.push_back("late " + std::to_string(n)); });
  numbers.add(2);
  EXPECT_TRUE(seen.empty());  // nothing inside add()
  runFor(0ms);
  // Both controllers share one order of delivery, which is why "word x" falls between the two
  // numbers.
  EXPECT_EQ(seen, (std::vector<std::string>{"early 1", "word x", "early 2", "late 2"}));
}

// What a command waits for before it prints its last line: the events
// already added and those their listeners add in turn, however long the chain.
TEST_F(StreamTest, PostedCallsDoneWaitsForChainsOfEvents) {
  StreamController<int> c;
  std::vector<int> seen;
  auto chain = c.stream().listen([&](int n) {
    seen.push_back(n);
    if (n < 6) c.add(n + 1);
  });
  c.add(1);
  // The coroutine reaches the locals through the closure's captures, so the closure must outlive
  // the frame. It does here because the temporary lasts until the end of this statement, and run()
  // returns only when the task is done.
  run([&]() -> Task<void> {
    co_await postedCallsDone();
    seen.push_back(0);
  }());
  // The 0 shows where the wait ended: after 6, although only 1 had been added when it began.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 0}));
  // A queue that never empties ends the wait after a bounded number of turns.
  int turns = 0;
  bool stop = false;
  // Each call posts the next one, so the queue never runs dry by itself. The function has a name
  // and a declared type so that it can refer to itself.
  std::function<void()> again = [&] {
    ++turns;
    if (!stop) post(again).detach();
  };
  post(again).detach();
  run(postedCallsDone());
  EXPECT_LE(turns, kMaxDrainTurns + 1);
  EXPECT_GE(turns, kMaxDrainTurns - 1);
  // Without this the chain would go on posting a function whose captured locals end with the test.
  stop = true;
  runFor(0ms);  // the last call sees the stop
}

TEST_F(StreamTest, UnsubscribingBeforeDeliveryAndFromInsideAListener) {
  StreamController<int> c;
  std::vector<std::string> seen;
  // Declared before the first listener, whose lambda captures it, and filled in afterwards.
  BroadcastStream<int>::StreamHandle second;
  auto first = c.stream().listen([&](int n) {
    seen.push_back("first " + std::to_string(n));
    second.reset();  // a listener removing another one
  });
  second = c.stream().listen([&](int n) { seen.push_back("second " + std::to_string(n)); });
  auto gone = c.stream().listen([&](int) { seen.push_back("gone"); });
  c.add(1);
  // The event is already queued here, yet a dropped handle still prevents the call. The same check
  // at delivery silences the second listener, which the first one removes in the middle of the
  // event.
  gone.reset();
  runFor(0ms);
  EXPECT_EQ(seen, std::vector<std::string>{"first 1"});
}

TEST_F(StreamTest, CloseEndsListenersAndRefusesEvents) {
  StreamController<int> c;
  std::vector<std::string> seen;
  // The empty second argument is the error handler, the third the one for the end of the stream.
  auto sub = c.stream().listen([&](int n) { seen.push_back(std::to_string(n)); }, {},
                               [&] { seen.push_back("done"); });
  c.add(1);
  c.close();
  EXPECT_THROW(c.add(2), StateError);
  // Listening to a closed stream is allowed: no old events are replayed, only the end is reported,
  // again on a later turn.
  auto after = c.stream().listen([](int) {}, {}, [&] { seen.push_back("late done"); });
  runFor(0ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "done", "late done"}));
}

TEST_F(StreamTest, ErrorsGoToOnErrorOrElseToTheHook) {
  StreamController<int> c;
  std::vector<std::string> seen;
  auto handled =
      c.stream().listen([](int) {}, [&](std::exception_ptr e) { seen.push_back(textForm(e)); });
  // Each listener is treated by itself: the error handled above is still reported to the hook on
  // account of this one, which has no error handler.
  auto unhandled = c.stream().listen([](int) {});
  c.addError(std::make_exception_ptr(AppError("bad")));
  runFor(0ms);
  EXPECT_EQ(seen, std::vector<std::string>{"Exception: bad"});
  EXPECT_EQ(uncaughtErrors(), std::vector<std::string>{"Exception: bad"});
}

TEST_F(StreamTest, NextAwaitsOneEvent) {
  StreamController<int> c;
  Timer t1 = Scheduler::current().after(1s, [&] { c.add(5); });
  auto firstEvent = [](BroadcastStream<int> s) -> Task<int> { co_return co_await s.next(); };
  EXPECT_EQ(run(firstEvent(c.stream())), 5);
  // Having got its event, next() leaves no subscription behind.
  EXPECT_FALSE(c.hasListener());
  Timer t2 = Scheduler::current().after(1s, [&] { c.close(); });
  // A stream that closes before an event arrives must fail the wait, or the awaiting task would
  // hang.
  EXPECT_THROW(run(firstEvent(c.stream())), StateError);
}

TEST(ChangeNotifierTest, ListenersChangedDuringANotification) {
  ChangeNotifier n;
  std::vector<std::string> calls;
  ChangeNotifier::ListenerHandle b, added;
  auto a = n.addListener([&] {
    calls.push_back("a");
    b.reset();
    // The guard keeps the second round from registering the listener again. One added during a
    // notification is first called in the next one, while one removed, like b, is skipped at once.
    if (!added.active()) added = n.addListener([&] { calls.push_back("added"); });
  });
  b = n.addListener([&] { calls.push_back("b"); });
  n.notifyListeners();
  EXPECT_EQ(calls, std::vector<std::string>{"a"});
  n.notifyListeners();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "a", "added"}));
  a.reset();
  added.reset();
  EXPECT_FALSE(n.hasListeners());
}

}  // namespace
}  // namespace zelk
