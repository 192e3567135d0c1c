// The power button and the connection ticker over the real application state
// and VPN service, with the engine double and virtual time.
#include "core/state/connection_ticker.hpp"

#include <gtest/gtest.h>

#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/logger.hpp"
#include "support/app_state_test_access.hpp"
#include "support/fake_engine.hpp"
#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// These tests press the power button through togglePower and read back what the hooks recorded,
// which calls the engine double received and what the ticker reports. The fixture puts its store,
// language and engine double in place before it builds the AppState, and the tests get their
// server by importing this one link. Time passes only as far as runFor moves it, so counts of
// seconds can be compared exactly.
const char* kLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@a.example:443?security=tls#Amsterdam";

struct ConnectionTickerTest : test::FakeLoopTest {
  test::TempDir dir;
  test::FakeEngine::Script script;
  test::FakeEngine* engine = nullptr;
  std::unique_ptr<AppState> state;
  std::vector<std::string> snacks;
  std::vector<std::string> events;  // "add server", "no server"
  int redraws = 0;

  ConnectionTickerTest() {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    vpnLogBuffer().clear();
    test::useFakeEngine(script, &engine);
    state = std::make_unique<AppState>();
    state->bindVpnStatus();
  }
  // The state goes first, while the service and the store it was built over still exist. Draining
  // the loop here lets queued work run before the fixture's members are destroyed, which happens
  // after this body.
  ~ConnectionTickerTest() override {
    state.reset();
    VpnService::instance().resetForTests();
    test::drainLoop();
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  // The hooks capture the fixture and the ticker is attached to its state, so a test keeps the
  // ticker as a local, which is gone before the fixture is torn down.
  std::unique_ptr<ConnectionTicker> ticker() {
    auto made = std::make_unique<ConnectionTicker>(
        ConnectionTickerHooks{.redraw = [this] { ++redraws; },
                              .snack = [this](const std::string& text) { snacks.push_back(text); },
                              .openAddServer = [this] { events.push_back("add server"); }});
    made->attach(*state);
    return made;
  }
  void press(ConnectionTicker& t) {
    run(t.togglePower([this] { events.push_back("no server"); }));
    // Runs what the press left due at the current instant, without moving the clock.
    runFor(0ms);
  }
};

TEST_F(ConnectionTickerTest, ThePressDependsOnWhatThereIsToConnectTo) {
  auto t = ticker();
  EXPECT_EQ(powerStateOf(*state), PowerState::empty);
  press(*t);
  EXPECT_EQ(events, std::vector<std::string>{"add server"});

  run(state->importKey(kLink));
  // Import alone leaves the server selected, which the other tests rely on, so the selection is
  // cleared by hand.
  AppStateTestAccess::setSelected(*state, std::nullopt);  // servers, but none chosen
  EXPECT_EQ(powerStateOf(*state), PowerState::off);
  press(*t);
  EXPECT_EQ(events, (std::vector<std::string>{"add server", "no server"}));
  EXPECT_TRUE(script.calls.empty());

  // Nothing is selected here either, so a press handled as in the off state would add a third
  // event. Two events and no engine call show that it was ignored.
  AppStateTestAccess::setStatus(*state, ConnectionStatus::connecting);
  press(*t);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(ConnectionTickerTest, AFailedConnectIsLoggedAndShown) {
  run(state->importKey(kLink));
  script.startError = "xray not found. Reinstall Dovo VUR.";
  auto t = ticker();
  press(*t);
  EXPECT_EQ(snacks.back(), "Connection error: Exception: xray not found. Reinstall Dovo VUR.");
  bool logged = false;
  for (const auto& entry : vpnLogBuffer()) {
    logged |=
        entry.message == "✗ Connection failed: Exception: xray not found. Reinstall Dovo VUR.";
  }
  EXPECT_TRUE(logged);
}

TEST_F(ConnectionTickerTest, CountsFromTheCoresStartAndResetsWhenTheTunnelStops) {
  run(state->importKey(kLink));
  auto first = ticker();
  press(*first);
  ASSERT_EQ(state->status(), ConnectionStatus::connected);
  EXPECT_EQ(first->elapsedSeconds(), 0);
  runFor(90s);
  EXPECT_EQ(first->elapsedSeconds(), 90);

  // A screen opened now shows the same time at once.
  auto second = ticker();
  // The new ticker saw none of the 90 seconds, so its value must come from the shared start time
  // and not from ticks it counted.
  EXPECT_EQ(second->elapsedSeconds(), 90);
  EXPECT_EQ(second->connectedSince(), first->connectedSince());

  // Bytes become megabits of 1024 * 1024 bits: 128 * 1024 * 8 = 1048576 bits gives 1.0, and half
  // of that gives 0.5.
  engine->traffic(VpnTraffic{.up = 64 * 1024, .down = 128 * 1024});
  runFor(0ms);
  EXPECT_DOUBLE_EQ(second->downMbps(), 1.0);
  EXPECT_DOUBLE_EQ(second->upMbps(), 0.5);

  engine->crash("core exited with code 23", 23);
  runFor(0ms);
  EXPECT_EQ(snacks.back(), "Tunnel stopped: core exited with code 23");
  EXPECT_NE(state->status(), ConnectionStatus::connected);
  EXPECT_EQ(second->elapsedSeconds(), 0);
  EXPECT_EQ(second->downMbps(), 0.0);
  EXPECT_FALSE(second->connectedSince().has_value());
}

TEST_F(ConnectionTickerTest, PressingWhileConnectedDisconnects) {
  run(state->importKey(kLink));
  auto t = ticker();
  press(*t);
  ASSERT_EQ(powerStateOf(*state), PowerState::on);
  press(*t);
  EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
  // The status alone could change without the engine; the last call shows that it was told to
  // stop.
  EXPECT_EQ(script.calls.back(), "stop");
}

}  // namespace
}  // namespace zelk
