// test-links: X11
// The Debian package of the build the tests already made: packed with CPack,
// unpacked with dpkg-deb into a scratch folder, started from there with a
// scratch HOME, and opened as the zelk: handler by `gio open` while running.
#include <gio/gio.h>
#include <gtest/gtest.h>
// After gtest: Xlib defines None, a name gtest uses.
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_process.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_windows.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk::test;
namespace fs = std::filesystem;

constexpr char kAppDir[] = "/usr/lib/dovo-vur";
constexpr char kSecret[] = "s3cr3t-token";

// Runs a tool to its end with its output in a file; its exit status.
int runTool(const std::vector<std::string>& argv, const Environment& env, const TempDir& dir,
            const std::string& name, std::string* output = nullptr) {
  AppProcess tool(argv, env, dir.file(name + ".log"));
  const auto status = tool.waitExit(15min);
  if (output != nullptr) *output = tool.output();
  EXPECT_TRUE(status.has_value()) << name << " did not end";
  if (status != 0) ADD_FAILURE() << name << " failed: " << tool.output();
  return status.value_or(-1);
}

// The processes running the program at exe (zombies do not count).
std::vector<pid_t> processesOf(const fs::path& exe) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != exe || error) continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

TEST(PackageInstallTest, TheUnpackedPackageRunsAndTakesLinksFromTheDesktop) {
  const DisplayConnection connection = openDisplay();
  Display* display = connection.get();
  ASSERT_NE(display, nullptr) << "needs an X display: run the suite through scripts/test";
  const fs::path build = fs::path(ZELK_BIN_DIR).parent_path();
  ASSERT_TRUE(fs::exists(build / "CPackConfig.cmake"));
  TempDir scratch;
  const Environment none;

  // Pack what is built (no second build): uncompressed and unstripped, for speed.
  const std::string staging = scratch.file("cpack"), out = scratch.file("out");
  ASSERT_EQ(runTool({"cpack", "--config", (build / "CPackConfig.cmake").string(), "-G", "DEB",
                     "-B", staging, "-D", "CPACK_OUTPUT_FILE_PREFIX=" + out, "-D",
                     "CPACK_DEBIAN_COMPRESSION_TYPE=none", "-D", "CPACK_STRIP_FILES=OFF"},
                    none, scratch, "cpack"),
            0);
  fs::remove_all(staging);
  std::vector<fs::path> debs;
  for (const auto& entry : fs::directory_iterator(out)) debs.push_back(entry.path());
  ASSERT_EQ(debs.size(), 1u);
  const fs::path root = scratch.file("root");
  ASSERT_EQ(runTool({"dpkg-deb", "-x", debs[0].string(), root.string()}, none, scratch, "unpack"),
            0);
  fs::remove(debs[0]);

  const fs::path appDir = root.string() + kAppDir;
  for (const char* file : {"usr/bin/zelk_vpn", "usr/bin/zelkctl",
                           "usr/share/applications/com.dovovur.app.desktop",
                           "usr/share/metainfo/com.dovovur.app.metainfo.xml",
                           "usr/share/icons/hicolor/scalable/apps/com.dovovur.app.svg",
                           "usr/share/icons/hicolor/48x48/apps/com.dovovur.app.png",
                           "usr/share/doc/dovo-vur/copyright"}) {
    EXPECT_TRUE(fs::exists(root / file)) << file;
  }
  EXPECT_EQ(fs::canonical(root / "usr/bin/zelk_vpn"), appDir / "zelk_vpn");
  runTool({"desktop-file-validate", (root / "usr/share/applications/com.dovovur.app.desktop")},
          none, scratch, "desktop-file-validate");
  runTool({"appstreamcli", "validate", "--no-net",
           (root / "usr/share/metainfo/com.dovovur.app.metainfo.xml")},
          none, scratch, "appstreamcli");

  // The installed program, started the way the menu starts it: through PATH.
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  Environment env = scratchUser(scratch);
  env["PATH"] = (root / "usr/bin").string() + ":" + g_getenv("PATH");
  env["G_MESSAGES_DEBUG"] = "zelk-links";
  AppProcess app({"zelk_vpn"}, env, scratch.file("zelk_vpn.log"));
  ASSERT_TRUE(app.started());
  const auto window = waitForMappedWindow(display, app.pid(), "Dovo VUR", 60s,
                                          [&] { return app.running(); });
  ASSERT_TRUE(window.has_value()) << app.output();
  ASSERT_TRUE(bus.waitForName("com.dovovur.app"));

  // The module and the fonts came from the unpacked folder.
  const std::string maps = readFile("/proc/" + std::to_string(app.pid()) + "/maps");
  EXPECT_NE(maps.find((appDir / "lib/libzelk_app.so").string()), std::string::npos);
  EXPECT_NE(maps.find((appDir / "assets/fonts/").string()), std::string::npos)
      << "no bundled font in use";
  EXPECT_EQ(app.output().find("Cannot start the application module"), std::string::npos);
  EXPECT_EQ(app.output().find("bundled fonts could not be registered"), std::string::npos);

  // The package's desktop entry as the zelk: handler of the scratch user.
  const fs::path applications = fs::path(env["XDG_DATA_HOME"]) / "applications";
  fs::create_directories(applications);
  fs::copy_file(root / "usr/share/applications/com.dovovur.app.desktop",
                applications / "com.dovovur.app.desktop");
  ASSERT_EQ(runTool({"xdg-mime", "default", "com.dovovur.app.desktop", "x-scheme-handler/zelk"},
                    env, scratch, "xdg-mime"),
            0);

  const std::string link = std::string("zelk://import?url=https%3A%2F%2Fsub.example%2F") + kSecret;
  ASSERT_EQ(runTool({"gio", "open", link}, env, scratch, "gio-open"), 0);
  EXPECT_TRUE(app.waitForOutput("Link received: zelk://import", 60s)) << app.output();
  // The running instance asks before it imports anything.
  EXPECT_TRUE(app.waitForOutput("Asking before an import", 60s)) << app.output();
  EXPECT_EQ(app.output().find(kSecret), std::string::npos);

  // The start that gio made handed the link over and ended.
  const fs::path exe = appDir / "zelk_vpn";
  std::vector<pid_t> others;
  for (auto waited = 0ms; waited < 30s; waited += 100ms) {
    others.clear();
    for (pid_t pid : processesOf(exe)) {
      if (pid != app.pid()) others.push_back(pid);
    }
    if (others.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  for (pid_t pid : others) kill(pid, SIGKILL);
  EXPECT_TRUE(others.empty()) << "a second zelk_vpn stayed";
  EXPECT_TRUE(app.running());

  app.stop();
}

}  // namespace
