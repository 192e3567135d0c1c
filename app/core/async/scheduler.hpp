#pragma once
// Scheduler: the only source of time for logic.
//
// now() is the wall clock (for dates; follows zelk::wallNow()), monotonic()
// a clock for stopwatches, sleep() an awaitable wait, after()/every() one-shot
// and periodic timers. Scheduler::current() is the one in force: the
// production scheduler over the GLib main loop, or a FakeScheduler while a
// test has one installed. Timer callbacks and sleeps always complete on a
// later turn of the loop, never inside the call that sets them.
//
// Adapters that wait for real I/O hold a PendingIo token meanwhile and call
// ioActivity() when something arrives: the fake scheduler does not jump
// virtual time while real I/O is in flight and active (see fake_scheduler.hpp).
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/async/task.hpp"
#include "core/utils/date_time.hpp"

namespace zelk {

class Scheduler;

// RAII handle of a timer: destroying it (or cancel()) stops the timer. The
// scheduler must outlive it.
class [[nodiscard]] Timer {
 public:
  Timer() = default;
  Timer(Scheduler* scheduler, uint64_t id) : _scheduler(scheduler), _id(id) {}
  Timer(Timer&& other) noexcept
      : _scheduler(std::exchange(other._scheduler, nullptr)), _id(std::exchange(other._id, 0)) {}
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel();
  // True until a one-shot timer fired or any timer was cancelled.
  bool active() const;

 private:
  Scheduler* _scheduler = nullptr;
  uint64_t _id = 0;
};

class Scheduler {
 public:
  using Duration = std::chrono::milliseconds;

  virtual ~Scheduler() = default;

  // The scheduler in force for all logic on this loop.
  static Scheduler& current();

  virtual DateTime now() const = 0;
  virtual std::chrono::microseconds monotonic() const = 0;

  // `fire` runs on the loop once, `delay` from now (0 = the next turn).
  Timer after(Duration delay, std::function<void()> fire);
  // `fire` runs every `period` (at least 1 ms), first after one period.
  Timer every(Duration period, std::function<void()> fire);

  class SleepAwaiter {
   public:
    SleepAwaiter(Scheduler& scheduler, Duration delay) : _scheduler(scheduler), _delay(delay) {}
    bool await_ready() const noexcept { return false; }
    template <detail::ZelkPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
      _resumer.bind(handle);
      _timer = _scheduler.after(_delay, [this] { _resumer.resume(); });
    }
    void await_resume() const noexcept {}

   private:
    Scheduler& _scheduler;
    Duration _delay;
    detail::Resumer _resumer;
    Timer _timer;
  };
  SleepAwaiter sleep(Duration delay) { return SleepAwaiter(*this, delay); }

  // Real-I/O bookkeeping; no-ops in production.
  virtual void ioStarted() {}
  virtual void ioFinished() {}
  virtual void ioActivity() {}

 protected:
  friend class Timer;
  // period 0 = one-shot.
  virtual uint64_t addTimer(Duration delay, Duration period, std::function<void()> fire) = 0;
  virtual void removeTimer(uint64_t id) = 0;
  virtual bool hasTimer(uint64_t id) const = 0;

  // Installs `scheduler` as current (nullptr = production); returns the old one.
  static Scheduler* install(Scheduler* scheduler);
};

// `co_await sleep(ms)` on the current scheduler.
inline Scheduler::SleepAwaiter sleep(Scheduler::Duration delay) {
  return Scheduler::current().sleep(delay);
}

// Held by an adapter while it waits for real I/O (a request, a child, a
// socket). Counts against the scheduler that was current when it was made.
class PendingIo {
 public:
  PendingIo() : _scheduler(&Scheduler::current()) { _scheduler->ioStarted(); }
  ~PendingIo() { _scheduler->ioFinished(); }
  PendingIo(const PendingIo&) = delete;
  PendingIo& operator=(const PendingIo&) = delete;
  void activity() const { _scheduler->ioActivity(); }

 private:
  Scheduler* _scheduler;
};

// Elapsed time on the current scheduler's monotonic clock.
class Stopwatch {
 public:
  Stopwatch() : _start(Scheduler::current().monotonic()) {}
  std::chrono::microseconds elapsed() const { return Scheduler::current().monotonic() - _start; }
  int64_t elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
  }

 private:
  std::chrono::microseconds _start;
};

}  // namespace zelk
