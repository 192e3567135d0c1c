#pragma once
// Running tasks side by side, and bounding a task by a time-out.
//
// whenAll() starts every task at once (each in its own chain, owned by the
// awaiting frame), completes when all have finished and then rethrows the
// first error, if any; results keep the order of the input. withTimeout()
// gives a task `limit` of scheduler time; when the time is up first, the task's
// frames are destroyed (which cancels its I/O) and TimeoutError is thrown.
// Destroying the awaiting frame cancels everything it started.
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/async/loop.hpp"
#include "core/async/scheduler.hpp"
#include "core/async/task_scope.hpp"

namespace zelk {

// Text form: "TimeoutException after {seconds} s".
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(std::chrono::milliseconds limit);
  std::chrono::milliseconds limit() const { return _limit; }

 private:
  std::chrono::milliseconds _limit;
};

namespace detail {

// Wakes one awaiting coroutine on a later turn, the first time fire() is called.
class Wake {
 public:
  void fire() {
    if (_fired) return;
    _fired = true;
    if (_resumer.bound()) _post = post([this] { _resumer.resume(); });
  }
  bool fired() const { return _fired; }

  struct Awaiter {
    Wake& wake;
    bool await_ready() const noexcept { return wake._fired; }
    template <ZelkPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
      wake._resumer.bind(handle);
    }
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() { return Awaiter{*this}; }

 private:
  bool _fired = false;
  Resumer _resumer;
  PostHandle _post;
};

template <class T>
using Slot = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

template <class T>
Task<void> runInto(Task<T> task, Slot<T>& slot, std::exception_ptr& error, size_t& remaining,
                   Wake& wake) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      slot.emplace();
    } else {
      slot.emplace(co_await std::move(task));
    }
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (--remaining == 0) wake.fire();
}

}  // namespace detail

template <class T>
Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> whenAll(
    std::vector<Task<T>> tasks) {
  std::vector<detail::Slot<T>> slots(tasks.size());
  std::exception_ptr error;
  size_t remaining = tasks.size();
  detail::Wake wake;
  if (remaining == 0) wake.fire();
  {
    TaskScope scope;
    for (size_t i = 0; i < tasks.size(); ++i) {
      scope.spawn(detail::runInto<T>(std::move(tasks[i]), slots[i], error, remaining, wake));
    }
    co_await wake;
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) {
    std::vector<T> values;
    values.reserve(slots.size());
    for (auto& slot : slots) values.push_back(std::move(*slot));
    co_return values;
  }
}

template <class T>
Task<T> withTimeout(Task<T> task, std::chrono::milliseconds limit) {
  detail::Slot<T> slot;
  std::exception_ptr error;
  size_t remaining = 1;
  detail::Wake wake;
  {
    TaskScope scope;
    Timer timer = Scheduler::current().after(limit, [&wake] { wake.fire(); });
    scope.spawn(detail::runInto<T>(std::move(task), slot, error, remaining, wake));
    co_await wake;
  }
  if (remaining != 0) throw TimeoutError(limit);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*slot);
}

}  // namespace zelk
