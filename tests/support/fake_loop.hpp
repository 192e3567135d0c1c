#pragma once
// A test fixture with virtual time on the GLib main loop.
//
// While a test of a FakeLoopTest runs, a FakeScheduler is current (dates and
// the VPN log follow virtual time) and errors that escape spawned tasks are
// collected in uncaughtErrors() instead of being printed. run(task) pumps the
// loop until the task has finished and returns its value or rethrows.
// timeline() lists "t=<seconds> <event>" lines for timeline assertions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/async/fake_scheduler.hpp"
#include "core/async/run.hpp"
#include "core/utils/errors.hpp"

namespace zelk::test {

class FakeLoopTest : public ::testing::Test {
 public:
  FakeLoopTest() {
    setUncaughtErrorHook([this](std::exception_ptr e) { _uncaught.push_back(textForm(e)); });
  }
  ~FakeLoopTest() override { setUncaughtErrorHook({}); }

  template <class T>
  T run(Task<T> task) {
    return runUntilComplete(std::move(task));
  }

  // The text form of what `task` throws, "" when it completes.
  template <class T>
  std::string failure(Task<T> task) {
    try {
      run(std::move(task));
    } catch (...) {
      return textForm(std::current_exception());
    }
    return "";
  }

  // Lets `d` of virtual time pass, running everything due meanwhile;
  // runFor(0ms) runs what is ready now.
  void runFor(Scheduler::Duration d) { run(pass(d)); }

  FakeScheduler& fake() { return _fake; }
  const std::vector<std::string>& uncaughtErrors() const { return _uncaught; }

  // Appends "t=<virtual seconds> <event>", e.g. "t=3.5 switched".
  void mark(const std::string& event);
  const std::vector<std::string>& timeline() const { return _timeline; }

 private:
  static Task<void> pass(Scheduler::Duration d) { co_await sleep(d); }

  FakeScheduler _fake;
  std::vector<std::string> _uncaught;
  std::vector<std::string> _timeline;
};

// Runs what the loop has ready now (without letting virtual time jump), so
// that objects libraries release on a later turn are gone before a leak check.
void drainLoop();

// Awaits `task` and stores how it ended: "" when it completed, else the text
// form of its error. For tasks a test spawns and checks later.
Task<void> outcomeOf(Task<void> task, std::optional<std::string>* outcome);

}  // namespace zelk::test
