// The privileged helper as the package installs it: each file where the
// system looks for it, owned by root with the mode it needs, and the systemd
// unit verified and scored for exposure (threshold 30, i.e. 3.0 on
// systemd-analyze's scale) against the unpacked tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/process.hpp"
#include "core/async/run.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ProcessResult run(std::vector<std::string> argv) {
  return runUntilComplete(runProcess(ProcessSpec(std::move(argv)), 15min));
}

// Runs a tool to its end; its standard output. A failure fails the test.
std::string runTool(std::vector<std::string> argv) {
  const std::string name = argv.front();
  const ProcessResult result = run(std::move(argv));
  EXPECT_EQ(result.exitCode, 0) << name << ": " << result.stderrText << result.stdoutText;
  return result.stdoutText;
}

TEST(PackageHelperTest, HelperFilesAreRootsAndTheUnitIsHardened) {
  const fs::path build = fs::path(ZELK_BIN_DIR).parent_path();
  ASSERT_TRUE(fs::exists(build / "CPackConfig.cmake"));
  test::TempDir scratch;
  const std::string staging = scratch.file("cpack"), out = scratch.file("out");
  runTool({"cpack", "--config", (build / "CPackConfig.cmake").string(), "-G", "DEB", "-B", staging,
           "-D", "CPACK_OUTPUT_FILE_PREFIX=" + out, "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none",
           "-D", "CPACK_STRIP_FILES=OFF"});
  fs::remove_all(staging);
  std::vector<fs::path> debs;
  for (const auto& entry : fs::directory_iterator(out)) debs.push_back(entry.path());
  ASSERT_EQ(debs.size(), 1u);

  // "mode owner/group" of each file, as dpkg will install it.
  std::map<std::string, std::string> listed;
  std::istringstream listing(runTool({"dpkg-deb", "-c", debs[0]}));
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    listed[path] = mode + " " + owner;
  }
  const std::map<std::string, std::string> expected{
      {"./usr/libexec/dovo-vur/dovo-vur-helper", "-rwxr-xr-x root/root"},
      {"./usr/share/dbus-1/system.d/com.dovovur.Helper.conf", "-rw-r--r-- root/root"},
      {"./usr/share/dbus-1/system-services/com.dovovur.Helper.service", "-rw-r--r-- root/root"},
      {"./usr/share/polkit-1/actions/com.dovovur.Helper.policy", "-rw-r--r-- root/root"},
      {"./usr/lib/systemd/system/dovo-vur-helper.service", "-rw-r--r-- root/root"},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(listed[path], mode) << path;

  const fs::path root = scratch.file("root");
  runTool({"dpkg-deb", "-x", debs[0], root});
  fs::remove(debs[0]);
  if (run({"sh", "-c", "command -v systemd-analyze"}).exitCode != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed: the unit was not verified";
  }
  // The unit's own dependencies (sysinit.target, dbus.socket...) come from
  // the system's units.
  const fs::path units = root / "usr/lib/systemd/system";
  for (const char* system : {"/usr/lib/systemd/system", "/lib/systemd/system"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(system, ec)) {
      if (!fs::exists(units / entry.path().filename())) {
        fs::copy(entry.path(), units / entry.path().filename(), fs::copy_options::copy_symlinks,
                 ec);
      }
    }
  }
  const std::string where = "--root=" + root.string();
  runTool({"systemd-analyze", "verify", where, "dovo-vur-helper.service"});
  runTool({"systemd-analyze", "security", "--offline=true", "--threshold=30", where,
           "dovo-vur-helper.service"});
}

}  // namespace
}  // namespace zelk
