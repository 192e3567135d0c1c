/*
 * Stamps events with virtual time, empties the loop without moving that time, and turns a task's
 * ending into text.
 */
#include "support/fake_loop.hpp"

#include <fmt/format.h>
#include <glib.h>

namespace zelk::test {

void FakeLoopTest::mark(const std::string& event) {
  // 3500 ms elapsed gives "t=3.5", and 3000 ms gives "t=3".
  const double seconds = static_cast<double>(_fake.elapsed().count()) / 1000.0;
  _timeline.push_back(fmt::format("t={:g} {}", seconds, event));
}

void drainLoop() {
  auto* fake = dynamic_cast<FakeScheduler*>(&Scheduler::current());
  if (fake) fake->setFrozen(true);
  // The bound of 100 turns ends the drain even if a source is ready on every turn.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  if (fake) fake->setFrozen(false);
}

Task<void> outcomeOf(Task<void> task, std::optional<std::string>* outcome) {
  try {
    co_await std::move(task);
    *outcome = "";
  } catch (...) {
    *outcome = textForm(std::current_exception());
  }
}

}  // namespace zelk::test
