/*
 * Keeps posted calls in a map keyed by a rising id and runs them from a GSource on the default
 * main context. post() adds a call and wraps its id in a PostHandle, whose cancel() erases the
 * entry. postedCallsDone() waits through the same queue, turn by turn, until it finds it empty or
 * reaches its limit.
 */
#include "core/async/loop.hpp"

#include <glib.h>

#include <map>

#include "core/async/task_scope.hpp"

namespace zelk {
namespace {

// One GSource drains the queue; it is attached while the queue holds calls.
class LoopQueue {
 public:
  static LoopQueue& instance() {
    static LoopQueue* queue = new LoopQueue();  // lives as long as the loop
    return *queue;
  }

  uint64_t add(std::function<void()> call) {
    const uint64_t id = _nextId++;
    _calls.emplace(id, std::move(call));
    return id;
  }
  void remove(uint64_t id) { _calls.erase(id); }
  bool empty() const { return _calls.empty(); }
  bool contains(uint64_t id) const { return _calls.count(id) != 0; }

 private:
  struct Source {
    GSource base;
    LoopQueue* queue;
  };

  LoopQueue() {
    static GSourceFuncs funcs = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->queue = this;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "zelk posted calls");
    g_source_attach(source, g_main_context_default());
    // The main context holds its own reference, which keeps the source alive.
    g_source_unref(source);
  }

  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return !reinterpret_cast<Source*>(source)->queue->_calls.empty();
  }
  static gboolean check(GSource* source) {
    return !reinterpret_cast<Source*>(source)->queue->_calls.empty();
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    LoopQueue& q = *reinterpret_cast<Source*>(source)->queue;
    // With calls 5 and 6 queued, the limit is 7; if call 5 posts call 7, that one stays for the
    // next turn.
    const uint64_t limit = q._nextId;  // calls posted from here on wait a turn
    while (!q._calls.empty() && q._calls.begin()->first < limit) {
      // The entry leaves the map before it runs, so the call can cancel its own id without
      // destroying the function being executed.
      auto node = q._calls.extract(q._calls.begin());
      node.mapped()();
    }
    return G_SOURCE_CONTINUE;
  }

  std::map<uint64_t, std::function<void()>> _calls;
  uint64_t _nextId = 1;
};

}  // namespace

// Cancelling after the call has run is harmless: ids are not reused, so the erase finds nothing.
void PostHandle::cancel() {
  if (_id == 0) return;
  LoopQueue::instance().remove(_id);
  _id = 0;
}

bool PostHandle::pending() const {
  return _id != 0 && LoopQueue::instance().contains(_id);
}

PostHandle post(std::function<void()> call) {
  auto& queue = LoopQueue::instance();
  const uint64_t id = queue.add(std::move(call));
  g_main_context_wakeup(g_main_context_default());
  return PostHandle(id);
}

Task<void> postedCallsDone() {
  // Resumed from the queue: what is left was posted during this turn.
  for (int turn = 0; turn < kMaxDrainTurns; ++turn) {
    co_await nextTurn();
    if (LoopQueue::instance().empty()) co_return;
  }
}

}  // namespace zelk
