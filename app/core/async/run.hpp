#pragma once
// Driving the loop from outside it: for tests, benchmarks and the command
// line only. The application never runs a nested loop.
//
// runUntilComplete() spawns the task and iterates the default main context
// until it has finished (under a FakeScheduler, virtual time jumps whenever
// the loop is idle), then returns its value or rethrows its error.
#include <functional>

#include "core/async/combinators.hpp"

namespace zelk {

namespace detail {
void iterateLoop(bool mayBlock);
}

// Iterates the loop until `done()` is true.
void runLoopUntil(const std::function<bool()>& done);

template <class T>
T runUntilComplete(Task<T> task) {
  detail::Slot<T> slot;
  std::exception_ptr error;
  size_t remaining = 1;
  detail::Wake wake;
  TaskScope scope;
  scope.spawn(detail::runInto<T>(std::move(task), slot, error, remaining, wake));
  while (remaining != 0) detail::iterateLoop(true);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*slot);
}

}  // namespace zelk
