#pragma once
// TaskScope: owner of the work an object starts without awaiting it.
//
// spawn() starts the task at once (its code up to the first suspension runs
// inside spawn) and keeps its frames until it completes. cancelAll() and
// close() destroy the frames of every task still waiting, so nothing spawned
// outlives the scope; the destructor closes. After close() the scope spawns
// nothing (a task spawned then is dropped unstarted). Closing a scope from
// inside one of its own tasks is safe: that task's frames go as soon as it
// next suspends, and it must not touch its owner after the call.
//
// An exception escaping a spawned task goes to the process-wide uncaught-error
// hook; the process keeps running.
#include <cstddef>
#include <exception>
#include <functional>
#include <list>

#include "core/async/task.hpp"

namespace zelk {

class TaskScope {
 public:
  TaskScope() = default;
  ~TaskScope() { close(); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  void spawn(Task<void> task);
  void cancelAll();
  void close();
  bool isClosed() const { return _closed; }
  // Tasks started here that have neither finished nor been cancelled.
  size_t size() const { return _roots.size(); }

  // For work as long as the process; never closed.
  static TaskScope& process();

 private:
  friend void detail::resumeIn(detail::Root*, std::coroutine_handle<>);
  void forget(detail::Root* root);

  std::list<detail::Root*> _roots;
  bool _closed = false;
};

// The last-resort hook for errors that escape spawned tasks (and anything
// else that has nowhere to go), called on the loop as the failed task ends.
// An empty hook restores the default, which prints "Uncaught error: {text
// form}" to stderr.
using UncaughtErrorHook = std::function<void(std::exception_ptr)>;
void setUncaughtErrorHook(UncaughtErrorHook hook);
void reportUncaughtError(std::exception_ptr error) noexcept;

}  // namespace zelk
