// test-properties: RESOURCE_LOCK xray_ports
// zelkctl connect end to end: a subscription of three servers imported into a
// user's store, the app's connect with the stand-in core, the health check
// moving away from the pinned server once its listener closes, and SIGTERM
// disconnecting cleanly.
#include <gtest/gtest.h>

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

TEST(ZelkctlConnectTest, SwitchesAwayFromASilentServerAndDisconnectsOnSigterm) {
  test::TempDataHome home;
  test::installFakeCore(home.appSupport());
  auto alpha = std::make_unique<test::RawTcpServer>();
  test::RawTcpServer bravo, charlie;
  test::LocalHttpServer web;  // subscription, connectivity check; geo mirrors answer 404
  const std::string links = localVless("Alpha", alpha->port()) + "\n" +
                            localVless("Bravo", bravo.port()) + "\n" +
                            localVless("Charlie", charlie.port()) + "\n";
  web.on("/sub", [&](const test::ServedRequest&) { return test::Reply{.body = links}; });
  web.on("/generate_204", [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
  const test::Environment env = {{"LANGUAGE", "en"},
                                 {"ZELK_CHECK_URL", web.url("/generate_204")},
                                 {"ZELK_GEO_MIRROR_1", web.url("/geo1/")},
                                 {"ZELK_GEO_MIRROR_2", web.url("/geo2/")}};
  ASSERT_EQ(test::runZelkctl({"import", web.url("/sub")}, env).status, 0);

  std::vector<Json> events;
  std::vector<std::string> errors;
  const auto seen = [&](const std::string& event, const std::string& value = "") {
    for (const Json& e : events) {
      if (e["event"] == event && (value.empty() || e["value"] == value)) return true;
    }
    return false;
  };
  auto child = test::startZelkctl(
      {"connect"}, env, [&](const std::string& line) { events.push_back(Json::parse(line)); },
      [&](const std::string& line) { errors.push_back(line); });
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

}  // namespace
}  // namespace zelk
