// test-properties: RESOURCE_LOCK xray_ports
// The VPN service and the application state over the real engine, the real
// configuration builder and the stand-in core as a child process. Servers are
// TCP listeners on 127.0.0.1; destroying one makes that server "die".
#include "core/services/vpn_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/async/combinators.hpp"
#include "core/async/run.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/l10n/l10n.hpp"
#include "core/net/http_client.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_core.hpp"
#include "support/fake_switches.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

using nlohmann::json;

class VpnServiceTest : public ::testing::Test {
 public:
  test::TempDataHome home;
  test::LocalHttpServer web;  // subscription, connectivity check, geo mirror
  std::vector<std::unique_ptr<test::RawTcpServer>> servers;
  test::ScopedEnv check{"ZELK_CHECK_URL", web.url("/generate_204")};
  // Geo files are absent: their download must stay on this machine.
  test::ScopedEnv mirror1{"ZELK_GEO_MIRROR_1", web.url("/geo/")};
  test::ScopedEnv mirror2{"ZELK_GEO_MIRROR_2", web.url("/geo/")};
  std::vector<std::string> statuses, errors;
  BroadcastStream<VpnConnectionStatus>::StreamHandle statusSub;
  BroadcastStream<std::string>::StreamHandle errorSub;

  VpnServiceTest() {
    KvStore::setInstance(KvStore::open(home.appSupport() + "/zelk_store.json", {}));
    vpnLogBuffer().clear();
    CoreVersionReader::clearCache();  // each test chooses the stand-in's version
    L10n::instance().setLanguage(AppLanguage::en);
    test::installFakeCore(home.appSupport());
    web.on("/generate_204", [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
    for (int i = 0; i < 3; ++i) servers.push_back(std::make_unique<test::RawTcpServer>());
    VpnService::instance().resetForTests();
    statusSub = service().statusStream().listen(
        [this](VpnConnectionStatus s) { statuses.push_back(vpnConnectionStatusName(s)); });
    errorSub =
        service().errorStream().listen([this](const std::string& e) { errors.push_back(e); });
  }
  ~VpnServiceTest() override {
    run(service().stopVpn());
    statusSub.reset();
    errorSub.reset();
    service().resetForTests();
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  static VpnService& service() { return VpnService::instance(); }

  template <class T>
  static T run(Task<T> task) {
    return runUntilComplete(std::move(task));
  }

  std::string links(size_t count) const {
    std::string text;
    const char* names[] = {"A", "B", "C"};
    for (size_t i = 0; i < count; ++i) {
      text += "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:" +
              std::to_string(servers[i]->port()) + "?encryption=none&type=tcp#" + names[i] + "\n";
    }
    return text;
  }

  VpnSession session(size_t count, std::optional<size_t> pinned = std::nullopt) const {
    VpnSession s;
    s.servers = ProfileFactory::fromAllKeys(links(count));
    if (pinned) s.selectedTag = s.servers.at(*pinned).id;
    return s;
  }

  static size_t logged(const std::string& text) {
    size_t n = 0;
    for (const auto& entry : vpnLogBuffer()) n += entry.message.find(text) != std::string::npos;
    return n;
  }
  static size_t coreStarts() { return logged("Xray запущен, pid"); }

  // What every local program can read: the metrics endpoint's answer (on
  // this session's port).
  std::string metrics() const {
    HttpClient client(HttpClientOptions{.proxy = "DIRECT"});
    const std::string listen = json::parse(coreDocument())["metrics"]["listen"];
    return run(client.get("http://" + listen + "/debug/vars")).body;
  }
  // The stand-in's own report of balancer overrides.
  json overrides() const { return json::parse(metrics())["fake"]["overrides"]; }

  // The configuration the core runs.
  std::string coreDocument() const {
    return test::readFile(home.appSupport() + "/xray/config.json");
  }
  // The core's tag of the outbound that leads to the server listening on `port`.
  std::string coreTagOf(int port) const {
    const json document = json::parse(coreDocument());
    for (const json& outbound : document["outbounds"]) {
      const json settings = outbound.value("settings", json::object());
      if (settings.contains("vnext") && settings["vnext"][0]["port"] == port)
        return outbound["tag"].get<std::string>();
    }
    return "";
  }
  // {"auto": the core's tag of the server at `port`}.
  json pointedAt(int port) const { return json({{"auto", coreTagOf(port)}}); }
};

TEST_F(VpnServiceTest, ASecondStartWhileStartingIsSkippedAndAFailedStartClearsTheFlag) {
  run(service().stopVpn());  // no engine yet: completes, nothing to stop
  EXPECT_FALSE(service().currentSession().has_value());

  {
    const test::FakeSwitches fail(home.appSupport() + "/xray", {{"FAKE_XRAY_START_FAILURE", "1"}});
    EXPECT_THROW(run(service().startSession(session(2))), AppError);
  }
  EXPECT_EQ(logged("startSession failed"), 1u);

  std::vector<Task<void>> both;
  both.push_back(service().startSession(session(2)));
  both.push_back(service().startSession(session(2)));
  run(whenAll(std::move(both)));
  EXPECT_EQ(logged("startSession skipped: already starting"), 1u);
  EXPECT_EQ(coreStarts(), 1u);
  EXPECT_EQ(service().runningTags(), session(2).tags());
  EXPECT_TRUE(service().connectedAt().has_value());
}

TEST_F(VpnServiceTest, SelectServerRepointsWithoutRestartOrReloadsASingleServer) {
  const VpnSession three = session(3, 1);
  run(service().startSession(three));
  EXPECT_EQ(overrides(), pointedAt(servers[1]->port())) << "the pinned server";
  run(service().selectServer("auto"));
  EXPECT_EQ(overrides(), json::object());
  EXPECT_FALSE(service().currentSession()->selectedTag.has_value());
  EXPECT_EQ(coreStarts(), 1u);
  EXPECT_EQ(logged("selectServer без перезапуска: auto"), 1u);

  const VpnSession one = session(1);
  run(service().reloadSession(one));
  EXPECT_EQ(coreStarts(), 2u);
  run(service().selectServer(one.servers[0].id));
  EXPECT_EQ(coreStarts(), 3u) << "one server: no balancer, so a reload";
  EXPECT_EQ(service().currentSession()->selectedTag, one.servers[0].id);
}

// A core older than the socket API runs a two-server session without the
// API: the pinned server is in the routes, and switching restarts the core.
TEST_F(VpnServiceTest, ACoreWithoutTheSocketApiSwitchesByRestarting) {
  const test::FakeSwitches old(home.appSupport() + "/xray", {{"FAKE_XRAY_VERSION", "26.5.2"}});
  // Where the core's balancer routes lead: a server's tag, or "auto".
  const auto routedTo = [this] {
    const json rule = json::parse(coreDocument())["routing"]["rules"].back();
    return rule.value("outboundTag", "") + rule.value("balancerTag", "");
  };
  run(service().startSession(session(2, 0)));
  EXPECT_FALSE(json::parse(coreDocument()).contains("api"));
  EXPECT_EQ(routedTo(), coreTagOf(servers[0]->port()));
  EXPECT_EQ(coreStarts(), 1u);

  const std::string second = session(2).servers[1].id;
  run(service().selectServer(second));
  EXPECT_EQ(coreStarts(), 2u);
  EXPECT_EQ(routedTo(), coreTagOf(servers[1]->port()));
  EXPECT_EQ(service().currentSession()->selectedTag, second);
  run(service().selectServer("auto"));
  EXPECT_EQ(coreStarts(), 3u);
  EXPECT_EQ(routedTo(), "auto");
  EXPECT_EQ(logged("ядро работает без API маршрутизации"), 1u);
  EXPECT_EQ(logged("Закрепление сервера"), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(VpnServiceTest, ACoreThatExitsEndsTheSession) {
  const test::FakeSwitches exit(home.appSupport() + "/xray", {{"FAKE_XRAY_EXIT_AFTER_MS", "300"}});
  run(service().startSession(session(2)));
  std::vector<CoreExit> exits;
  auto listening = service().exitStream().listen([&](const CoreExit& e) { exits.push_back(e); });
  ASSERT_TRUE(test::loopUntil([&] { return !statuses.empty() && statuses.back() == "stopped"; }));
  // The exit comes first, with its code, and the session waits for a restart or a stop.
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].code, 1);
  EXPECT_EQ(service().state(), VpnService::State::exited);
  ASSERT_TRUE(test::loopUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{exits[0].message});
  EXPECT_TRUE(service().runningTags().empty());
  try {
    run(service().selectServer("auto"));
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Нет текущей сессии");
  }
  EXPECT_FALSE(service().adoptSession(session(2)));
}

// The core knows servers by opaque tags: a delay it measures and an override
// it is given reach the right server, and no server's id (which holds its
// user id) or user id shows where other local programs can look: the
// metrics answer, the command lines, the core's environment, or the log.
TEST_F(VpnServiceTest, ServersReachTheCoreUnderOpaqueTags) {
  const std::string argvLog = home.path() + "/argv.jsonl";
  const test::FakeSwitches record(home.appSupport() + "/xray", {{"FAKE_XRAY_ARGV_LOG", argvLog}});
  const std::vector<std::string> secrets = {"0a1b2c3d-0000-4000-8000-00000000000a",
                                            "0a1b2c3d-0000-4000-8000-00000000000b",
                                            "0a1b2c3d-0000-4000-8000-00000000000c"};
  std::string text;
  for (size_t i = 0; i < secrets.size(); ++i) {
    text += "vless://" + secrets[i] + "@127.0.0.1:" + std::to_string(servers[i]->port()) +
            "?encryption=none&type=tcp#" + std::string(1, static_cast<char>('A' + i)) + "\n";
  }
  VpnSession session;
  session.servers = ProfileFactory::fromAllKeys(text);
  session.selectedTag = session.servers[1].id;
  VpnDelay delays;
  auto listening = service().delayStream().listen([&](const VpnDelay& d) {
    for (const auto& [tag, ms] : d) delays[tag] = ms;
  });

  run(service().startSession(session));
  EXPECT_EQ(overrides(), pointedAt(servers[1]->port()));
  run(service().selectServer(session.servers[0].id));
  EXPECT_EQ(overrides(), pointedAt(servers[0]->port()));
  servers[2].reset();
  run(service().urlTestAll());
  ASSERT_TRUE(test::loopUntil([&] { return delays.size() == 3; }));
  EXPECT_GE(delays.at(session.servers[0].id), 0);
  EXPECT_GE(delays.at(session.servers[1].id), 0);
  EXPECT_EQ(delays.at(session.servers[2].id), -1);

  const std::string document = coreDocument();
  const std::string vars = metrics();
  const std::string invocations = test::readFile(argvLog);
  std::string log;
  for (const auto& entry : vpnLogBuffer()) log += entry.toString() + "\n";
  EXPECT_NE(vars.find("srv-0"), std::string::npos) << "the observatory lists the servers";
  for (size_t i = 0; i < secrets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(document.find(session.servers[i].id), std::string::npos);
    EXPECT_EQ(vars.find(secrets[i]), std::string::npos);
    EXPECT_EQ(invocations.find(secrets[i]), std::string::npos);
    EXPECT_EQ(log.find(secrets[i]), std::string::npos);
  }
  EXPECT_NE(log.find("selectServer без перезапуска: «A»"), std::string::npos) << log;
  // Every run of the core: "version" once (the answer is kept), "run" once,
  // then "api bo" twice, each with only the variables it needs.
  size_t runs = 0;
  std::istringstream lines(invocations);
  for (std::string line; std::getline(lines, line);) {
    const json invocation = json::parse(line);
    ++runs;
    for (const auto& name : invocation["env"]) {
      EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "LANG" || name == "LC_ALL" ||
                  name == "XRAY_LOCATION_ASSET")
          << name;
    }
  }
  EXPECT_EQ(runs, 4u) << invocations;
}

// The whole path: a subscription from a local server, connect, the pinned
// server dies, the health check moves to another one without a restart.
TEST_F(VpnServiceTest, AppStateReplacesAPinnedServerThatStopsAnswering) {
  web.on("/sub", [this](const test::ServedRequest&) {
    return test::Reply{.headers = {{"profile-title", "Main"}}, .body = links(3)};
  });
  HttpClient client(HttpClientOptions{.proxy = "DIRECT"});
  AppState state;
  state.setHttpClient(&client);
  ASSERT_TRUE(run(state.importSubscription(web.url("/sub"))).ok);
  ASSERT_EQ(state.selected()->name, "A");
  std::vector<std::string> notices;
  auto listening = state.notices().listen([&](const std::string& n) { notices.push_back(n); });
  state.bindVpnStatus();

  run(state.connect());
  ASSERT_TRUE(test::loopUntil([&] { return state.status() == ConnectionStatus::connected; }));
  servers[0].reset();
  ASSERT_TRUE(test::loopUntil([&] { return !notices.empty(); }, 60s));
  ASSERT_NE(state.selected()->name, "A");
  EXPECT_EQ(notices[0], "“A” isn’t responding – switched to “" + state.selected()->name + "”");
  EXPECT_EQ(coreStarts(), 1u) << "re-pointed in the running core";
  EXPECT_EQ(overrides(), pointedAt(state.selected()->port));
  EXPECT_EQ(logged("Автонастройка: «A» не отвечает → «" + state.selected()->name + "»"), 1u);

  run(state.disconnect());
  EXPECT_EQ(state.status(), ConnectionStatus::disconnected);
  EXPECT_TRUE(service().runningTags().empty());
}

}  // namespace
}  // namespace zelk
