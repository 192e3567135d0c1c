// Timers and sleeps, in virtual time and on the real GLib clock.
#include "core/async/scheduler.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "core/utils/logger.hpp"
#include "support/fake_loop.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

class SchedulerTest : public test::FakeLoopTest {};

TEST_F(SchedulerTest, LongDeadlinesPassInVirtualTimeAndDatesFollow) {
  const DateTime start = wallNow();
  EXPECT_EQ(start, FakeScheduler::kDefaultStart);
  runFor(12h);
  EXPECT_EQ(fake().elapsed(), 12h);
  EXPECT_EQ(wallNow(), start.plusMs(12 * 3600 * 1000));
  EXPECT_EQ(Scheduler::current().now(), wallNow());
  // The log takes its time stamp from the same clock, so entries written in a test carry virtual
  // dates.
  logVpnInfo("tick");
  EXPECT_EQ(vpnLogBuffer().back().time, wallNow());
}

TEST_F(SchedulerTest, TimersFireInDueOrderThenCreationOrderOnALaterTurn) {
  auto& s = Scheduler::current();
  std::vector<Timer> timers;
  timers.push_back(s.after(2s, [this] { mark("b 2s"); }));
  timers.push_back(s.after(1s, [this] { mark("a 1s"); }));
  timers.push_back(s.after(2s, [this] { mark("c 2s"); }));
  // Even a zero delay is not run inside after(): "set" is marked below this line and still comes
  // first in the timeline.
  timers.push_back(s.after(0s, [this] { mark("now"); }));
  mark("set");
  Timer cancelled = s.after(1s, [this] { mark("cancelled"); });
  cancelled.cancel();
  {
    // The handle owns the timer, so leaving this block cancels it just as cancel() does above.
    // That is also why the other timers are kept in a vector until runFor() is over.
    Timer dropped = s.after(1s, [this] { mark("dropped"); });
  }
  runFor(5s);
  EXPECT_EQ(timeline(),
            (std::vector<std::string>{"t=0 set", "t=0 now", "t=1 a 1s", "t=2 b 2s", "t=2 c 2s"}));
  EXPECT_FALSE(timers[0].active());
}

TEST_F(SchedulerTest, PeriodicTimerTicksEveryPeriodUntilItsHandleGoes) {
  int ticks = 0;
  Timer every = Scheduler::current().every(30min, [&] {
    mark("tick");
    // The callback holds the handle by reference so that it can stop its own timer while running.
    // Three hours would have room for six ticks of 30 minutes; the timeline shows three.
    if (++ticks == 3) every.cancel();  // cancelling from its own callback
  });
  runFor(3h);
  EXPECT_EQ(timeline(), (std::vector<std::string>{"t=1800 tick", "t=3600 tick", "t=5400 tick"}));
}

TEST_F(SchedulerTest, JumpsWaitForRealIoThatIsInFlight) {
  // While this object lives, virtual time may not jump to the next deadline. The 20 ms of real
  // waiting cost no virtual time, hence the mark at t=0.
  auto io = std::make_unique<PendingIo>();
  // Real I/O that answers after 20 ms of real time.
  struct Arrival {
    SchedulerTest* self;
    std::unique_ptr<PendingIo>* io;
  } arrival{this, &io};
  // A plain GLib timeout runs on the real clock, outside the fake scheduler. It takes a C
  // callback, which cannot capture, so the state travels through a pointer to a local that must
  // live until the callback has run.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Arrival*>(data);
        a->self->mark("io answered");
        a->io->reset();
        return G_SOURCE_REMOVE;
      },
      &arrival);
  Timer deadline = Scheduler::current().after(15s, [this] { mark("deadline"); });
  runFor(20s);
  EXPECT_EQ(timeline(), (std::vector<std::string>{"t=0 io answered", "t=15 deadline"}));
}

TEST_F(SchedulerTest, SilentIoDoesNotHoldTimeBackForever) {
  // The pending I/O below is never released; once this much real time has passed without an
  // answer, the jump to 15 s happens anyway.
  fake().setIoGrace(10ms);
  PendingIo never;
  Timer deadline = Scheduler::current().after(15s, [this] { mark("deadline"); });
  runFor(15s);
  EXPECT_EQ(timeline(), std::vector<std::string>{"t=15 deadline"});
}

// The production scheduler, on the real clock: short waits only.
TEST(GlibSchedulerTest, SleepsAndPeriodicTimersRunOnTheMainLoop) {
  auto& s = Scheduler::current();
  const auto before = s.monotonic();
  auto nap = []() -> Task<void> { co_await sleep(5ms); };
  runUntilComplete(nap());
  // Only the lower bound is checked, as a busy machine may wake the sleeper later than asked.
  EXPECT_GE(s.monotonic() - before, 5ms);
  int ticks = 0;
  Timer every = s.every(1ms, [&] { ++ticks; });
  runLoopUntil([&] { return ticks == 3; });
  every.cancel();
  EXPECT_FALSE(every.active());
}

}  // namespace
}  // namespace zelk
