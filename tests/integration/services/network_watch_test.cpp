// The network watch over GIO's default monitor: its "network-changed" signals,
// emitted here by the test, come out as one report per quiet spell.
#include "core/services/network_watch.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/fake_loop.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;

struct NetworkWatchTest : test::FakeLoopTest {};

TEST_F(NetworkWatchTest, ReportsABurstOfSystemChangesOnceItIsQuiet) {
  // GIO owns this shared instance, so it is not unreferenced here; signals emitted on it below
  // reach the watch too.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  auto watch = NetworkWatch::system();
  EXPECT_EQ(watch->uplink(), g_network_monitor_get_network_available(monitor) != FALSE);
  auto reports = watch->reports().listen([this](const NetworkReport& report) {
    // The burst start is in microseconds; the integer division drops any fraction of a second.
    mark(std::string(report.uplink ? "uplink" : "no uplink") +
         " since t=" + std::to_string(report.burstStart.count() / 1000000));
  });
  const auto systemSays = [&](bool available) {
    mark(available ? "change: available" : "change: unavailable");
    // Emission is synchronous, so settling() can be checked straight after it, before the loop
    // runs again.
    g_signal_emit_by_name(monitor, "network-changed", available ? TRUE : FALSE);
  };

  runFor(1s);
  systemSays(false);
  EXPECT_TRUE(watch->settling());
  // Gaps of 1.5 s are shorter than the 2 s quiet spell, so changes at t=1, 2.5 and 4 give one
  // report at t=6, with the last value and the first change's time.
  runFor(1500ms);
  systemSays(true);
  runFor(1500ms);
  systemSays(false);
  runFor(10s);
  systemSays(true);
  runFor(10s);

  EXPECT_EQ(timeline(),
            (std::vector<std::string>{"t=1 change: unavailable", "t=2.5 change: available",
                                      "t=4 change: unavailable", "t=6 no uplink since t=1",
                                      "t=14 change: available", "t=16 uplink since t=14"}));
  EXPECT_FALSE(watch->settling());
}

}  // namespace
}  // namespace zelk
