/*
 * Backs timers with GLib timeout sources on the default main context and gives callers move-only
 * handles that stop them. The id map holds one reference to each live source, while the source
 * owns the Entry with the callback and frees it through onDestroy. A one-shot timer leaves the map
 * when it fires and any timer leaves it when removed, so a later cancel with the same id finds
 * nothing and returns.
 */
#include "core/async/scheduler.hpp"

#include <glib.h>

#include <algorithm>
#include <unordered_map>

namespace zelk {
namespace {

// Timers on the GLib main loop: the one place that calls g_timeout_*.
class GlibScheduler final : public Scheduler {
 public:
  DateTime now() const override { return wallNow(); }
  std::chrono::microseconds monotonic() const override {
    return std::chrono::microseconds(g_get_monotonic_time());
  }

 protected:
  uint64_t addTimer(Duration delay, Duration period, std::function<void()> fire) override {
    const uint64_t id = _nextId++;
    // A periodic timer waits one period first, so GLib's own repetition fits.
    auto* entry = new Entry{this, id, period.count() > 0, std::move(fire)};
    // A negative delay becomes 0, because the unsigned cast would turn -1 ms into about 49 days.
    const auto first = static_cast<guint>(std::max<int64_t>(0, delay.count()));
    GSource* source =
        g_timeout_source_new(entry->periodic ? static_cast<guint>(period.count()) : first);
    g_source_set_callback(source, &GlibScheduler::onFire, entry, &GlibScheduler::onDestroy);
    g_source_set_name(source, "zelk timer");
    g_source_attach(source, g_main_context_default());
    _sources.emplace(id, source);
    return id;
  }

  void removeTimer(uint64_t id) override {
    auto it = _sources.find(id);
    if (it == _sources.end()) return;
    GSource* source = it->second;
    _sources.erase(it);
    // Destroying the source detaches it from the main context and lets GLib free the Entry through
    // onDestroy; the unref then drops the reference the map held.
    g_source_destroy(source);
    g_source_unref(source);
  }

  bool hasTimer(uint64_t id) const override { return _sources.count(id) != 0; }

 private:
  struct Entry {
    GlibScheduler* self;
    uint64_t id;
    bool periodic;
    std::function<void()> fire;
  };

  static gboolean onFire(gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    GlibScheduler* self = entry->self;
    const uint64_t id = entry->id;
    if (!entry->periodic) {
      // Forget the timer before the call: the callback may own the handle.
      auto it = self->_sources.find(id);
      GSource* source = it->second;
      self->_sources.erase(it);
      // Moved to a local so the callback no longer depends on the Entry, which goes away with the
      // source.
      auto fire = std::move(entry->fire);
      g_source_unref(source);  // the main context still holds it until we return
      fire();
      return G_SOURCE_REMOVE;
    }
    auto fire = entry->fire;  // the callback may cancel the timer
    fire();
    return G_SOURCE_CONTINUE;
  }

  static void onDestroy(gpointer data) { delete static_cast<Entry*>(data); }

  std::unordered_map<uint64_t, GSource*> _sources;
  uint64_t _nextId = 1;
};

Scheduler*& installed() {
  static Scheduler* scheduler = nullptr;
  return scheduler;
}

}  // namespace

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    // The timer held so far is stopped first; otherwise it would run on with no handle left to
    // cancel it.
    cancel();
    _scheduler = std::exchange(other._scheduler, nullptr);
    _id = std::exchange(other._id, 0);
  }
  return *this;
}

void Timer::cancel() {
  // Ids start at 1, so 0 marks a handle without a timer, and a second cancel does nothing.
  if (_scheduler && _id) _scheduler->removeTimer(_id);
  _scheduler = nullptr;
  _id = 0;
}

bool Timer::active() const {
  return _scheduler && _id && _scheduler->hasTimer(_id);
}

Scheduler& Scheduler::current() {
  if (Scheduler* s = installed()) return *s;
  // Never deleted, so a handle destroyed during process exit can still reach it.
  static Scheduler* production = new GlibScheduler();
  return *production;
}

Scheduler* Scheduler::install(Scheduler* scheduler) {
  return std::exchange(installed(), scheduler);
}

Timer Scheduler::after(Duration delay, std::function<void()> fire) {
  return Timer(this, addTimer(delay, Duration(0), std::move(fire)));
}

Timer Scheduler::every(Duration period, std::function<void()> fire) {
  // A period of 0 would reach addTimer as a one-shot, so every(0) becomes a 1 ms repeating timer.
  const Duration p = std::max(period, Duration(1));
  return Timer(this, addTimer(p, p, std::move(fire)));
}

}  // namespace zelk
