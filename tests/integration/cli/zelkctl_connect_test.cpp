// test-properties: RESOURCE_LOCK xray_ports
// zelkctl connect end to end: a subscription of three servers imported into a
// user's store, the app's connect with the stand-in core, the health check
// moving away from the pinned server once its listener closes, and SIGTERM
// disconnecting cleanly; a terminal's Ctrl-C while connecting stops it too.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "core/async/run.hpp"
#include "core/l10n/app_localizations.hpp"
#include "support/fake_core.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkctl.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

using test::localVless;

// A user's store with three servers of a subscription, and what `zelkctl
// connect` printed.
class ZelkctlConnectTest : public ::testing::Test {
 public:
  test::TempDataHome home;
  std::unique_ptr<test::RawTcpServer> alpha = std::make_unique<test::RawTcpServer>();
  test::RawTcpServer bravo, charlie;
  test::LocalHttpServer web;  // subscription, connectivity check; geo mirrors answer 404
  test::Environment env = {{"LANGUAGE", "en"},
                           {"ZELK_CHECK_URL", web.url("/generate_204")},
                           {"ZELK_GEO_MIRROR_1", web.url("/geo1/")},
                           {"ZELK_GEO_MIRROR_2", web.url("/geo2/")}};
  std::vector<Json> events;
  std::vector<std::string> errors;

  ZelkctlConnectTest() {
    test::installFakeCore(home.appSupport());
    const std::string links = localVless("Alpha", alpha->port()) + "\n" +
                              localVless("Bravo", bravo.port()) + "\n" +
                              localVless("Charlie", charlie.port()) + "\n";
    web.on("/sub", [links](const test::ServedRequest&) { return test::Reply{.body = links}; });
    web.on("/generate_204", [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
    EXPECT_EQ(test::runZelkctl({"import", web.url("/sub")}, env).status, 0);
  }

  bool seen(const std::string& event, const std::string& value = "") const {
    for (const Json& e : events) {
      if (e["event"] == event && (value.empty() || e["value"] == value)) return true;
    }
    return false;
  }

  std::unique_ptr<Subprocess> connect(bool ownGroup = false) {
    return test::startZelkctl(
        {"connect"}, env, [this](const std::string& line) { events.push_back(Json::parse(line)); },
        [this](const std::string& line) { errors.push_back(line); }, ownGroup);
  }
};

TEST_F(ZelkctlConnectTest, SwitchesAwayFromASilentServerAndDisconnectsOnSigterm) {
  auto child = connect();
  ASSERT_TRUE(test::loopUntil([&] { return seen("status", "started") || child->finished(); }))
      << testing::PrintToString(errors);
  ASSERT_TRUE(seen("status", "started")) << testing::PrintToString(errors);
  const int corePid = std::stoi(test::readFile(home.appSupport() + "/xray/xray.pid"));
  EXPECT_TRUE(test::processAlive(corePid));

  // The pinned server (the first) goes silent before the check 3 s after the start.
  alpha.reset();
  ASSERT_TRUE(test::loopUntil([&] { return seen("notice") || child->finished(); }))
      << testing::PrintToString(errors);
  std::string notice;
  for (const Json& e : events) {
    if (e["event"] == "notice") notice = e["value"];
  }
  const auto& en = lookupAppLocalizations("en");
  EXPECT_TRUE(notice == en.noticeSwitched("Alpha", "Bravo") ||
              notice == en.noticeSwitched("Alpha", "Charlie"))
      << notice;

  child->terminate();
  EXPECT_EQ(runUntilComplete(child->wait()), 0) << testing::PrintToString(errors);
  EXPECT_FALSE(test::processAlive(corePid));
  EXPECT_FALSE(test::fileExists(home.appSupport() + "/xray/xray.pid"));
  std::string last;
  for (const Json& e : events) {
    if (e["event"] == "status") last = e["value"];
  }
  EXPECT_EQ(last, "stopped");
  EXPECT_FALSE(seen("error"));

  // The switch was stored as the user's selection.
  const auto list = test::runZelkctl({"list"}, env);
  ASSERT_EQ(list.status, 0);
  const Json state = Json::parse(list.out.at(0));
  EXPECT_NE(state["selected"], state["profiles"][0]["id"]);
  EXPECT_EQ(state["autoSelect"], false);
}

// Ctrl-C in the terminal signals zelkctl's whole process group while it
// connects: the core, in a session of its own, never sees it; zelkctl stops
// it cleanly (exit 0, no error) and leaves nothing running. SIGHUP (the
// terminal closed) does the same.
TEST_F(ZelkctlConnectTest, ASignalToTheTerminalsGroupWhileConnectingStopsCleanly) {
  env.emplace_back("FAKE_XRAY_READY_DELAY_MS", "1500");
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    events.clear();
    auto child = connect(true);
    const std::string pidFile = home.appSupport() + "/xray/xray.pid";
    ASSERT_TRUE(test::loopUntil([&] {
      return (test::fileExists(pidFile) && seen("status", "starting")) || child->finished();
    })) << testing::PrintToString(errors);
    ASSERT_FALSE(seen("status", "started")) << "still connecting";
    const int corePid = std::stoi(test::readFile(pidFile));
    ASSERT_EQ(::kill(-child->pid(), signal), 0);
    EXPECT_EQ(runUntilComplete(child->wait()), 0) << testing::PrintToString(errors);
    EXPECT_FALSE(seen("error")) << testing::PrintToString(events);
    EXPECT_FALSE(test::processAlive(corePid));
    EXPECT_FALSE(test::fileExists(pidFile));
    EXPECT_EQ(events.back()["value"], "stopped");
  }
}

}  // namespace
}  // namespace zelk
