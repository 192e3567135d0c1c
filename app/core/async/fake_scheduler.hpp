#pragma once
// FakeScheduler: virtual time for tests and benchmarks.
//
// While it lives it is Scheduler::current() and its virtual clock is the wall
// clock (setWallClock), so every date in logic and in the VPN log follows it.
// Virtual time stands still while the loop has work; when nothing else is
// ready, the loop jumps straight to the next timer (in order of due time, then
// of creation) and fires it. Real I/O still runs: while an adapter holds a
// PendingIo, time jumps only after the I/O has been silent for `ioGrace` of
// real time, so a local server or a child process gets to answer first, and a
// server that never answers still meets its virtual time-out promptly.
//
// Create it on the loop's thread before the code under test and destroy it
// after; timers it still holds are dropped with it.
#include <map>
#include <unordered_map>

#include "core/async/scheduler.hpp"

typedef struct _GSource GSource;

namespace zelk {

class FakeScheduler final : public Scheduler {
 public:
  // 2025-01-15 12:00:00 UTC: a fixed, ordinary day.
  static constexpr DateTime kDefaultStart{1736942400000};

  explicit FakeScheduler(DateTime start = kDefaultStart,
                         Duration ioGrace = std::chrono::milliseconds(250));
  ~FakeScheduler() override;
  FakeScheduler(const FakeScheduler&) = delete;
  FakeScheduler& operator=(const FakeScheduler&) = delete;

  DateTime now() const override { return _start.plusMs(_elapsed.count() / 1000); }
  std::chrono::microseconds monotonic() const override { return _elapsed; }

  // Virtual time since construction.
  Duration elapsed() const { return std::chrono::duration_cast<Duration>(_elapsed); }
  size_t pendingTimers() const { return _queue.size(); }
  void setIoGrace(Duration grace) { _ioGrace = grace; }
  // While frozen, time never jumps (for draining the loop after a test).
  void setFrozen(bool frozen) { _frozen = frozen; }

  void ioStarted() override;
  void ioFinished() override;
  void ioActivity() override;

 protected:
  uint64_t addTimer(Duration delay, Duration period, std::function<void()> fire) override;
  void removeTimer(uint64_t id) override;
  bool hasTimer(uint64_t id) const override { return _dueById.count(id) != 0; }

 private:
  struct Entry {
    Duration period;
    std::function<void()> fire;
  };
  using Key = std::pair<int64_t, uint64_t>;  // due (µs), id

  bool ready(int* timeoutMs) const;
  void fireNext();
  static int prepare(GSource* source, int* timeout);
  static int check(GSource* source);
  static int dispatch(GSource* source, int (*)(void*), void*);

  DateTime _start;
  std::chrono::microseconds _elapsed{0};
  Duration _ioGrace;
  std::map<Key, Entry> _queue;
  std::unordered_map<uint64_t, int64_t> _dueById;
  uint64_t _nextId = 1;
  int _ioInFlight = 0;
  bool _frozen = false;
  int64_t _lastIoReal = 0;
  GSource* _source = nullptr;
  Scheduler* _previous = nullptr;
};

}  // namespace zelk
