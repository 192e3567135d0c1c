// A routing change while connected that the tunnel cannot take: the error
// reaches the caller, and what is stored is what the tunnel runs again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "support/fake_engine.hpp"
#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Connects once, then makes one routing change the config builder accepts and one it refuses. The
// builder returns the session's routing as the configuration text, so the last entry of
// engine.configs can be compared directly with a RoutingSettings. The test holds the state's
// routing, the stored text and that last configuration against each other. Teardown drops the
// state before it resets the service and removes the store.
struct RoutingChangeTest : test::FakeLoopTest {
  test::TempDir dir;
  test::FakeEngine::Script engine;
  std::unique_ptr<AppState> state;

  RoutingChangeTest() {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    test::useFakeEngine(engine);
    // The configuration carries the routing; one with QUIC blocked is one
    // this core cannot build.
    VpnService::instance().setConfigBuilder([](VpnSession session) -> Task<std::string> {
      if (session.routing.blockQuic) throw AppError("bad routing");
      co_return session.routing.toJson().dump();
    });
    state = std::make_unique<AppState>();
    state->bindVpnStatus();
  }
  ~RoutingChangeTest() override {
    state.reset();
    VpnService::instance().resetForTests();
    test::drainLoop();
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }
  // A missing key reads as an empty string, which never equals dumped settings, so a lost entry
  // fails the comparison.
  std::string stored() { return KvStore::instance().getString("routing_settings").value_or(""); }
};

TEST_F(RoutingChangeTest, AChangeTheTunnelCannotTakeIsRolledBack) {
  run(state->importKey("vless://b831381d-6324-4d53-ad4f-8cda48b30811@a.example:443#A"));
  run(state->connect());
  runFor(200ms);
  ASSERT_EQ(state->status(), ConnectionStatus::connected);

  RoutingSettings adsBlocked = state->routing();
  adsBlocked.blockAds = true;
  run(state->setRouting(adsBlocked));
  runFor(200ms);
  EXPECT_TRUE(state->routing().blockAds);
  EXPECT_EQ(engine.configs.back(), state->routing().toJson().dump());

  // This already has blockAds set by the accepted change, so falling back to the settings from
  // before that change would not pass as a rollback.
  const RoutingSettings good = state->routing();
  RoutingSettings bad = good;
  bad.blockQuic = true;
  // Cleared so that the list below covers only the refused change: one init and one start, both
  // for the old routing, because the builder throws before the bad one becomes a configuration.
  engine.calls.clear();
  std::string error;
  try {
    run(state->setRouting(bad));
  } catch (...) {
    // If setRouting did not throw, error would stay empty and the comparison below would fail.
    error = textForm(std::current_exception());
  }
  runFor(200ms);
  EXPECT_EQ(error, "Exception: bad routing");
  EXPECT_EQ(state->routing(), good);
  EXPECT_EQ(stored(), good.toJson().dump());
  EXPECT_EQ(state->status(), ConnectionStatus::connected) << "back up with what it ran";
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"init", "start"}));
  EXPECT_EQ(engine.configs.back(), good.toJson().dump());
}

}  // namespace
}  // namespace zelk
