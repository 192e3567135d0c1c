/*
 * Runs virtual time from a custom GLib source on the default main context. Timers sit in a map
 * ordered by due time and id; a second map from id to due time lets a removal rebuild the key.
 * GLib asks prepare and check whether a jump is allowed, and dispatch then fires one timer and
 * moves the clock to its due time.
 */
#include "core/async/fake_scheduler.hpp"

#include <glib.h>

#include <algorithm>

namespace zelk {
namespace {

struct Source {
  // Must stay the first member: GLib allocates sizeof(Source) bytes but hands out a GSource
  // pointer, which is cast back to Source.
  GSource base;
  FakeScheduler* self;
};

FakeScheduler* ownerOf(GSource* source) {
  return reinterpret_cast<Source*>(source)->self;
}

}  // namespace

FakeScheduler::FakeScheduler(DateTime start, Duration ioGrace)
    : _start(start), _ioGrace(ioGrace), _lastIoReal(g_get_monotonic_time()) {
  static GSourceFuncs funcs = {&FakeScheduler::prepare,
                               &FakeScheduler::check,
                               &FakeScheduler::dispatch,
                               nullptr,
                               nullptr,
                               nullptr};
  _source = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(_source)->self = this;
  // Below every idle priority: a jump happens only when nothing else is ready.
  g_source_set_priority(_source, G_PRIORITY_LOW);
  g_source_set_name(_source, "zelk fake scheduler");
  g_source_attach(_source, g_main_context_default());
  _previous = install(this);
  setWallClock([this] { return now(); });
}

FakeScheduler::~FakeScheduler() {
  install(_previous);
  if (_previous) {
    Scheduler* previous = _previous;
    setWallClock([previous] { return previous->now(); });
  } else {
    setWallClock({});
  }
  g_source_destroy(_source);
  g_source_unref(_source);
}

void FakeScheduler::ioStarted() {
  ++_ioInFlight;
  ioActivity();
}

void FakeScheduler::ioFinished() {
  --_ioInFlight;
  ioActivity();
}

void FakeScheduler::ioActivity() {
  _lastIoReal = g_get_monotonic_time();
}

uint64_t FakeScheduler::addTimer(Duration delay, Duration period, std::function<void()> fire) {
  const uint64_t id = _nextId++;
  // A negative delay counts as zero, so such a timer is due at the present virtual time.
  const int64_t due =
      _elapsed.count() + std::chrono::microseconds(std::max(delay, Duration(0))).count();
  _queue.emplace(Key{due, id}, Entry{period, std::move(fire)});
  _dueById.emplace(id, due);
  g_main_context_wakeup(g_main_context_default());
  return id;
}

void FakeScheduler::removeTimer(uint64_t id) {
  auto it = _dueById.find(id);
  if (it == _dueById.end()) return;
  _queue.erase(Key{it->second, id});
  _dueById.erase(it);
}

bool FakeScheduler::ready(int* timeoutMs) const {
  *timeoutMs = -1;
  if (_queue.empty() || _frozen) return false;
  // A timer that is already due needs no jump, so it fires even while I/O is in flight.
  if (_queue.begin()->first.first <= _elapsed.count() || _ioInFlight <= 0) return true;
  const int64_t quietUs = g_get_monotonic_time() - _lastIoReal;
  // With a grace of 250 ms and 100,400 µs of silence, 149,600 µs are left. That is rounded up to
  // 150 ms, so the poll does not wake just before the grace ends.
  const int64_t leftUs = std::chrono::microseconds(_ioGrace).count() - quietUs;
  if (leftUs <= 0) return true;
  *timeoutMs = static_cast<int>((leftUs + 999) / 1000);
  return false;
}

void FakeScheduler::fireNext() {
  auto node = _queue.extract(_queue.begin());
  const auto [due, id] = node.key();
  _elapsed = std::max(_elapsed, std::chrono::microseconds(due));
  Entry& entry = node.mapped();
  if (entry.period.count() > 0) {
    // Counted from the due time, so the period does not drift. The timer is queued again before
    // its callback runs, which lets the callback find and cancel it.
    const int64_t next = due + std::chrono::microseconds(entry.period).count();
    _dueById[id] = next;
    auto fire = entry.fire;  // the callback may cancel the timer
    _queue.emplace(Key{next, id}, std::move(entry));
    fire();
    return;
  }
  // A one-shot timer is forgotten before it fires; the extracted node keeps the callback alive
  // during the call.
  _dueById.erase(id);
  entry.fire();
}

int FakeScheduler::prepare(GSource* source, int* timeout) {
  return ownerOf(source)->ready(timeout);
}

int FakeScheduler::check(GSource* source) {
  int timeout = 0;
  return ownerOf(source)->ready(&timeout);
}

int FakeScheduler::dispatch(GSource* source, int (*)(void*), void*) {
  FakeScheduler* self = ownerOf(source);
  if (!self->_queue.empty()) self->fireNext();
  return G_SOURCE_CONTINUE;
}

}  // namespace zelk
