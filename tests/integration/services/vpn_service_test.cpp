// test-properties: RESOURCE_LOCK xray_ports
// The VPN service and the application state over the real engine, the real
// configuration builder and the stand-in core as a child process. Servers are
// TCP listeners on 127.0.0.1; destroying one makes that server "die".
#include "core/services/vpn_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
  BroadcastStream<VpnConnectionStatus>::Subscription statusSub;
  BroadcastStream<std::string>::Subscription errorSub;

  VpnServiceTest() {
    KvStore::setInstance(KvStore::open(home.appSupport() + "/zelk_store.json", {}));
    vpnLogBuffer().clear();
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

  // The stand-in's own report of balancer overrides.
  static json overrides() {
    HttpClient client(HttpClientOptions{.proxy = "DIRECT"});
    return json::parse(run(client.get(XrayDesktopEngine::kMetricsUrl)).body)["fake"]["overrides"];
  }
};

TEST_F(VpnServiceTest, ASecondStartWhileStartingIsSkippedAndAFailedStartClearsTheFlag) {
  run(service().stopVpn());  // no engine yet: completes, nothing to stop
  EXPECT_FALSE(service().currentSession().has_value());

  {
    test::ScopedEnv fail("FAKE_XRAY_START_FAILURE", "1");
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
  EXPECT_EQ(overrides(), json({{"auto", three.servers[1].id}})) << "the pinned server";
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

TEST_F(VpnServiceTest, ACoreThatExitsEndsTheSession) {
  test::ScopedEnv exit("FAKE_XRAY_EXIT_AFTER_MS", "300");
  run(service().startSession(session(2)));
  ASSERT_TRUE(test::loopUntil([&] { return !statuses.empty() && statuses.back() == "stopped"; }));
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(service().runningTags().empty());
  try {
    run(service().selectServer("auto"));
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Нет текущей сессии");
  }
  EXPECT_FALSE(service().adoptSession(session(2)));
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
  ASSERT_EQ(state.selected->name, "A");
  std::vector<std::string> notices;
  auto listening = state.notices().listen([&](const std::string& n) { notices.push_back(n); });
  state.bindVpnStatus();

  run(state.connect());
  ASSERT_TRUE(test::loopUntil([&] { return state.status == ConnectionStatus::connected; }));
  servers[0].reset();
  ASSERT_TRUE(test::loopUntil([&] { return !notices.empty(); }, 60s));
  ASSERT_NE(state.selected->name, "A");
  EXPECT_EQ(notices[0], "“A” isn’t responding – switched to “" + state.selected->name + "”");
  EXPECT_EQ(coreStarts(), 1u) << "re-pointed in the running core";
  EXPECT_EQ(overrides(), json({{"auto", state.selected->id}}));
  EXPECT_EQ(
      logged("Автонастройка: " + state.profilesOf(state.selected->subscriptionId.value())[0].id +
             " не отвечает → " + state.selected->id),
      1u);

  run(state.disconnect());
  EXPECT_EQ(state.status, ConnectionStatus::disconnected);
  EXPECT_TRUE(service().runningTags().empty());
}

}  // namespace
}  // namespace zelk
