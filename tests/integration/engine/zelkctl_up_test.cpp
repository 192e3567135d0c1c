// test-properties: RESOURCE_LOCK xray_ports
// zelkctl up end to end: share links in, the real configuration builder, the
// engine and the stand-in core; JSON events out; SIGTERM stops it cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "core/async/process.hpp"
#include "core/async/run.hpp"
#include "support/fake_core.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

using nlohmann::json;

// Each test gets its own data home, listening servers and links file. up() starts the child, whose
// output callbacks fill `events` and `errors` while the test runs the loop. Those callbacks
// capture the fixture, so the child must not outlive it; the tests keep it in a local variable.
class ZelkctlUpTest : public ::testing::Test {
 public:
  test::TempDataHome home;
  test::RawTcpServer serverA, serverB;
  test::LocalHttpServer check;
  std::vector<json> events;
  std::vector<std::string> errors;

  ZelkctlUpTest() {
    check.on("/generate_204",
             [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
    test::writeFile(home.path() + "/links.txt",
                    link("A", serverA.port()) + "\n" + link("B", serverB.port()) + "\n");
  }

  static std::string link(const std::string& name, int port) {
    return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:" + std::to_string(port) +
           "?encryption=none&type=tcp#" + name;
  }

  // zelkctl up with the links on standard input (the shell only redirects, then becomes zelkctl).
  std::unique_ptr<Subprocess> up(std::vector<std::pair<std::string, std::string>> env) {
    // Because of exec, zelkctl keeps the shell's process id, so terminate() signals zelkctl itself
    // and wait() yields its exit code.
    const std::string command = "exec '" + std::string(ZELK_BIN_DIR) + "/zelkctl' up --core-dir '" +
                                test::fakeXrayDir() + "' --upstream 1.1.1.1 --probe < '" +
                                home.path() + "/links.txt'";
    ProcessSpec spec({"/bin/sh", "-c", command});
    env.emplace_back("ZELK_CHECK_URL", check.url("/generate_204"));
    // Geo files are absent: a background download must stay on this machine.
    env.emplace_back("ZELK_GEO_MIRROR_1", check.url("/geo/"));
    env.emplace_back("ZELK_GEO_MIRROR_2", check.url("/geo/"));
    spec.environment = std::move(env);
    // The first callback throws on a line that is not JSON, so that stream must carry events and
    // nothing else.
    return std::make_unique<Subprocess>(
        std::move(spec), [this](const std::string& line) { events.push_back(json::parse(line)); },
        [this](const std::string& line) { errors.push_back(line); });
  }

  size_t count(const std::string& event) const {
    size_t n = 0;
    // Adds 1 for a match and 0 otherwise. Indexing a const json does not insert a missing key, so
    // every event needs an "event" field.
    for (const json& e : events) n += e["event"] == event;
    return n;
  }

  // Keeps arrival order and repeats, so comparing the whole list also catches a duplicated or
  // misplaced status.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const json& e : events) {
      if (e["event"] == "status") out.push_back(e["value"]);
    }
    return out;
  }
};

TEST_F(ZelkctlUpTest, ConnectsReportsProbesAndStopsOnSigterm) {
  auto child = up({});
  // Two delays means one for each link; traffic may be reported repeatedly, hence the lower bound.
  ASSERT_TRUE(test::loopUntil([&] { return count("delay") == 2 && count("traffic") >= 1; }));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "started"}));
  for (const json& e : events) {
    if (e["event"] == "delay") {
      // XrayProbes gives -1 for a failed probe, while 0 is a valid time.
      EXPECT_GE(e["ms"].get<int>(), 0) << e;
    } else if (e["event"] == "traffic") {
      EXPECT_TRUE(e["up"].is_number_integer() && e["down"].is_number_integer()) << e;
    }
  }
  child->terminate();
  EXPECT_EQ(runUntilComplete(child->wait()), 0);
  // Relies on the last output lines having been delivered by the time wait() completes.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "started", "stopping", "stopped"}));
  EXPECT_EQ(count("error"), 0u);
  EXPECT_FALSE(test::fileExists(home.appSupport() + "/xray/xray.pid"));
}

TEST_F(ZelkctlUpTest, AStartFailureExitsOneWithItsText) {
  auto child = up({{"FAKE_XRAY_START_FAILURE", "1"}});
  EXPECT_EQ(runUntilComplete(child->wait()), 1);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "stopped"}));
  // Stops the test here, as errors[0] on an empty vector would be undefined behaviour.
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(
      errors[0].starts_with("Exception: Failed to start: app/tun: failed to create TUN device > "
                            "operation not permitted "))
      << errors[0];
}

}  // namespace
}  // namespace zelk
