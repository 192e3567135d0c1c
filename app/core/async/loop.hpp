#pragma once
// The one event loop: the GLib default main context of the UI thread.
//
// post() queues a call for a later turn of the loop (never inside the call
// that posts it). Posted calls run first-in, first-out at default priority;
// calls posted while the queue runs wait for the next turn, so a chain of
// posts never starves I/O. The PostHandle owns the queued call: destroying it
// (or cancel()) before the call ran removes it.
#include <cstdint>
#include <functional>

#include "core/async/task.hpp"

namespace zelk {

class [[nodiscard]] PostHandle {
 public:
  PostHandle() = default;
  explicit PostHandle(uint64_t id) : _id(id) {}
  PostHandle(PostHandle&& other) noexcept : _id(std::exchange(other._id, 0)) {}
  PostHandle& operator=(PostHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      _id = std::exchange(other._id, 0);
    }
    return *this;
  }
  PostHandle(const PostHandle&) = delete;
  PostHandle& operator=(const PostHandle&) = delete;
  ~PostHandle() { cancel(); }

  void cancel();
  // Lets the call run even when the handle goes; for calls that check for
  // themselves whether their target is still there.
  void detach() { _id = 0; }
  bool pending() const;

 private:
  uint64_t _id = 0;
};

PostHandle post(std::function<void()> call);

// `co_await nextTurn()`: resume on a later turn of the loop.
class NextTurn {
 public:
  bool await_ready() const noexcept { return false; }
  template <detail::ZelkPromise P>
  void await_suspend(std::coroutine_handle<P> handle) {
    _resumer.bind(handle);
    _post = post([this] { _resumer.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  detail::Resumer _resumer;
  PostHandle _post;
};

inline NextTurn nextTurn() {
  return {};
}

// `co_await postedCallsDone()`: resumes once every call posted so far has
// run, and every call those posted in turn (a stream event and the events
// its listeners add). A queue that never empties (a call that always posts
// again) ends the wait after kMaxDrainTurns turns.
inline constexpr int kMaxDrainTurns = 1000;
Task<void> postedCallsDone();

}  // namespace zelk
