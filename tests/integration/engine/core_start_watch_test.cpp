// The core's start line, seen in its error log as the core writes it: the
// watch wakes on the file's change and reads its end without blocking.
#include "core/services/xray/core_start_watch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/async/scheduler.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

TEST(CoreStartWatchTest, KnowsTheStartLine) {
  struct Case {
    const char* line;
    bool start;
  };
  for (const Case& c : std::vector<Case>{
           {"2026/12/18 10:00:00.123456 [Warning] core: Xray 26.7.28 started", true},
           {"[Warning] core: Xray 26.1.31 started  ", true},
           {"[Info] app/metrics: started", false},
           {"[Warning] core: Xray 26.7.28 started listening", false},
           {"", false},
       }) {
    EXPECT_EQ(CoreStartWatch::isStartLine(c.line), c.start) << c.line;
  }
}

TEST(CoreStartWatchTest, SeesTheStartLineWhenTheCoreWritesIt) {
  test::TempDir dir;
  const std::string log = dir.file("xray-error.log");
  test::writeFile(log, "");
  CoreStartWatch watch(log);
  const auto append = [&](const std::string& line) { std::ofstream(log, std::ios::app) << line; };
  // The loop sleeps while nothing happens: a timer ends each wait.
  const auto waitFor = [&](std::chrono::milliseconds limit) {
    bool over = false;
    const Timer timer = Scheduler::current().after(limit, [&] { over = true; });
    test::loopUntil([&] { return over || watch.isSeen(); });
  };
  append("2026/12/18 10:00:00 [Info] transport/internet/tcp: listening TCP on 127.0.0.1:1\n");
  waitFor(std::chrono::milliseconds(500));
  EXPECT_FALSE(watch.isSeen());
  append("2026/12/18 10:00:00 [Warning] core: Xray 26.7.28 started\n");
  waitFor(std::chrono::seconds(10));
  EXPECT_TRUE(watch.isSeen());
}

}  // namespace
}  // namespace zelk
