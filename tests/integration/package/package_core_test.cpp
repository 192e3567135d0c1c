// test-properties: RESOURCE_LOCK xray_ports
// The Debian package with the core in it: the build the tests already made,
// packed by CPack with the stand-in core's folder (as scripts/package --core
// packs the real one), unpacked with dpkg-deb into a scratch folder. The
// core, its data and licence lie beside the program, the description names
// the core's version, the copyright file its licence, and the unpacked
// zelkctl connects through that core with no further step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async/process.hpp"
#include "core/async/run.hpp"
#include "support/fake_core.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkctl.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr char kAppDir[] = "usr/lib/dovo-vur";

// Runs a tool to its end; its standard output. A failure fails the test.
std::string runTool(std::vector<std::string> argv,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
  const std::string name = argv.front();
  ProcessSpec spec(std::move(argv));
  spec.environment = std::move(env);
  const ProcessResult result = runUntilComplete(runProcess(std::move(spec), 15min));
  EXPECT_EQ(result.exitCode, 0) << name << ": " << result.stderrText << result.stdoutText;
  return result.stdoutText;
}

// The folder scripts/package --core takes: the stand-in as the core.
std::string coreFolder(const test::TempDir& scratch) {
  const fs::path dir = scratch.file("core");
  fs::create_directories(dir);
  fs::copy_file(std::string(ZELK_FAKE_XRAY_DIR) + "/xray", dir / "xray");
  test::writeFile(dir / "geoip.dat", "geoip");
  test::writeFile(dir / "geosite.dat", "geosite");
  test::writeFile(dir / "LICENSE", "Mozilla Public License Version 2.0\n");
  return dir;
}

TEST(PackageCoreTest, APackageWithTheCoreConnectsFromWhereItIsUnpacked) {
  const fs::path build = fs::path(ZELK_BIN_DIR).parent_path();
  ASSERT_TRUE(fs::exists(build / "CPackConfig.cmake"));
  test::TempDir scratch;
  const std::string core = coreFolder(scratch);

  // Pack what is built (no second build): uncompressed and unstripped, for speed.
  const std::string staging = scratch.file("cpack"), out = scratch.file("out");
  runTool({"cpack", "--config", (build / "CPackConfig.cmake").string(), "-G", "DEB", "-B", staging,
           "-D", "CPACK_OUTPUT_FILE_PREFIX=" + out, "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none",
           "-D", "CPACK_STRIP_FILES=OFF"},
          {{"ZELK_PACKAGE_CORE_DIR", core}});
  fs::remove_all(staging);
  std::vector<fs::path> debs;
  for (const auto& entry : fs::directory_iterator(out)) debs.push_back(entry.path());
  ASSERT_EQ(debs.size(), 1u);
  const std::string description = runTool({"dpkg-deb", "-f", debs[0], "Description"});
  EXPECT_NE(description.find("It includes the Xray core 26.7.28 (MPL-2.0)"), std::string::npos)
      << description;
  const fs::path root = scratch.file("root");
  runTool({"dpkg-deb", "-x", debs[0], root});
  fs::remove(debs[0]);

  const fs::path app = root / kAppDir;
  EXPECT_EQ(test::readFile(app / "xray"), test::readFile(std::string(core) + "/xray"));
  EXPECT_EQ(fs::status(app / "xray").permissions(), fs::perms(0755));
  EXPECT_EQ(test::readFile(app / "geoip.dat"), "geoip");
  EXPECT_EQ(test::readFile(app / "geosite.dat"), "geosite");
  EXPECT_EQ(test::readFile(app / "xray-LICENSE"), "Mozilla Public License Version 2.0\n");
  EXPECT_NE(test::readFile(root / "usr/share/lintian/overrides/dovo-vur")
                .find("statically-linked-binary [usr/lib/dovo-vur/xray]"),
            std::string::npos);
  const std::string copyright = test::readFile(root / "usr/share/doc/dovo-vur/copyright");
  EXPECT_NE(copyright.find("Files: usr/lib/dovo-vur/xray\n"), std::string::npos);
  EXPECT_NE(copyright.find("License: MPL-2.0"), std::string::npos);

  // The unpacked zelkctl, through its link on PATH, with a user who has no
  // core of their own: it runs the core beside it.
  test::TempDataHome home;
  test::RawTcpServer server;
  test::LocalHttpServer web;
  web.on("/generate_204", [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
  const std::vector<std::pair<std::string, std::string>> env = {
      {"LANGUAGE", "en"},
      {"ZELK_CHECK_URL", web.url("/generate_204")},
      {"ZELK_GEO_MIRROR_1", "http://127.0.0.1:9/"},
      {"ZELK_GEO_MIRROR_2", "http://127.0.0.1:9/"},
      {"no_proxy", "127.0.0.1,localhost"},
      {"NO_PROXY", "127.0.0.1,localhost"}};
  const std::string zelkctl = (root / "usr/bin/zelkctl").string();
  ProcessSpec import({zelkctl, "import", test::localVless("Alpha", server.port())});
  import.environment = env;
  ASSERT_EQ(runUntilComplete(runProcess(std::move(import), 60s)).exitCode, 0);

  ProcessSpec connect({zelkctl, "connect"});
  connect.environment = env;
  std::vector<Json> events;
  std::vector<std::string> errors;
  Subprocess child(
      std::move(connect), [&](const std::string& line) { events.push_back(Json::parse(line)); },
      [&](const std::string& line) { errors.push_back(line); });
  const auto started = [&] {
    for (const Json& e : events) {
      if (e["event"] == "status" && e["value"] == "started") return true;
    }
    return false;
  };
  ASSERT_TRUE(test::loopUntil([&] { return started() || child.finished(); }))
      << testing::PrintToString(errors);
  ASSERT_TRUE(started()) << testing::PrintToString(errors);
  const int corePid = std::stoi(test::readFile(home.appSupport() + "/xray/xray.pid"));
  std::error_code error;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(corePid) + "/exe", error), app / "xray");
  EXPECT_FALSE(fs::exists(home.appSupport() + "/xray/xray")) << "the user had no core of their own";

  child.terminate();
  EXPECT_EQ(runUntilComplete(child.wait()), 0) << testing::PrintToString(errors);
  EXPECT_FALSE(test::processAlive(corePid));
}

}  // namespace
}  // namespace zelk
