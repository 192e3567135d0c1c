// test-links: X11
// The real runner under the test display: it must map its window with the
// module's size and title, and open the settings store in a fresh data home.
#include <gtest/gtest.h>
// After gtest: Xlib defines None, a name gtest uses.
#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "support/app_process.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_windows.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk::test;

TEST(RunnerTest, MapsTheModuleWindowAndOpensTheStore) {
  const DisplayConnection connection = openDisplay();
  Display* display = connection.get();
  ASSERT_NE(display, nullptr) << "needs an X display: run the suite through scripts/test";
  // Its own bus: the runner takes the application id on the session bus.
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  TempDir home;
  AppProcess runner({std::string(ZELK_BIN_DIR) + "/zelk_vpn"}, scratchUser(home),
                    home.file("zelk_vpn.log"));
  ASSERT_TRUE(runner.started());

  const auto window = waitForMappedWindow(display, runner.pid(), "Dovo VUR", 20s,
                                          [&] { return runner.running(); });
  ASSERT_TRUE(runner.running()) << "zelk_vpn ended early: " << runner.output();
  ASSERT_TRUE(window.has_value()) << "no mapped window titled \"Dovo VUR\" within 20 s";

  // The module sized the window and centred it on the only monitor.
  EXPECT_EQ(window->width, 420);
  EXPECT_EQ(window->height, 760);
  const Screen* screen = DefaultScreenOfDisplay(display);
  if (WidthOfScreen(screen) >= 420 && HeightOfScreen(screen) >= 760) {
    EXPECT_EQ(window->x, (WidthOfScreen(screen) - 420) / 2);
    EXPECT_EQ(window->y, (HeightOfScreen(screen) - 760) / 2);
  }

  const std::string store = home.file("data") + "/com.dovovur.app/zelk_store.json";
  ASSERT_TRUE(fileExists(store));
  EXPECT_EQ(readFile(store), "{}");

  runner.stop();
  EXPECT_FALSE(runner.running());
}

}  // namespace
