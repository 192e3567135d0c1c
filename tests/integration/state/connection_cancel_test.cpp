// test-properties: RESOURCE_LOCK xray_ports
// "Disconnect" while connecting, over the real service, engine and stand-in
// core, on virtual time: at each wait of the start the attempt is cancelled,
// the core stopped, the status ends disconnected with nothing shown or
// logged as an error, and the next connect works.
#include <gtest/gtest.h>

#include "core/async/process.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/services/xray/core_version.hpp"
#include "core/services/xray/session_config.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_core.hpp"
#include "support/fake_loop.hpp"
#include "support/fake_switches.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/xray_desktop_engine_test_access.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;


// Runs the real service and engine with a fake core installed in a temporary data home. Statuses,
// notices, losses and service errors go into one list, so a single comparison shows that a
// cancelled start reports nothing but its statuses.
struct ConnectionCancelTest : test::FakeLoopTest {
  test::TempDataHome home;
  test::RawTcpServer server;
  std::unique_ptr<AppState> state;
  // The configuration waits for this while `gated`.
  bool gated = false;
  // Tells the test that the start has reached the gate, so that the disconnect comes during the
  // wait and not before it.
  bool building = false;
  // Not completed by the test: only the cancellation can end a wait on it.
  Completer<void> gate;
  std::vector<std::string> events;  // the state's statuses, notices, losses; the service's errors
  BroadcastStream<std::string>::StreamHandle notices, lost, serviceErrors;
  BroadcastStream<VpnConnectionStatus>::StreamHandle serviceStatuses;
  ChangeNotifier::ListenerHandle changes;
  bool starting = false;  // the service reported the core starting

  ConnectionCancelTest() {
    KvStore::setInstance(KvStore::open(home.appSupport() + "/zelk_store.json", {}));
    L10n::instance().setLanguage(AppLanguage::en);
    vpnLogBuffer().clear();
    test::installFakeCore(home.appSupport());
    // The core's version is read once (and kept) while its answer has time.
    fake().setIoGrace(2s);
    run(CoreVersionReader::read(home.appSupport() + "/xray/xray"));
    // Only the version read above needs the longer grace.
    fake().setIoGrace(20ms);
    VpnService& service = VpnService::instance();
    service.resetForTests();
    service.setConfigBuilder([this](VpnSession session) { return config(std::move(session), this); });
    state = std::make_unique<AppState>();
    run(state->importKey("vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:" +
                         std::to_string(server.port()) + "?encryption=none&type=tcp#A"));
    state->bindVpnStatus();
    notices = state->notices().listen([this](const std::string& n) { events.push_back(n); });
    lost = state->connectionLost().listen([this](const std::string& m) { events.push_back(m); });
    serviceErrors = service.errorStream().listen([this](const std::string& e) { events.push_back(e); });
    // Remembers that the status was seen, since the service may have moved on by the time the test
    // looks.
    serviceStatuses = service.statusStream().listen([this](VpnConnectionStatus s) {
      starting = starting || s == VpnConnectionStatus::starting;
    });
    changes = state->addListener([this] { events.push_back(connectionStatusName(state->status())); });
  }
  ~ConnectionCancelTest() override {
    // Stops the core first, because a test that failed halfway may have left a real process
    // running.
    run(VpnService::instance().stopVpn());
    changes.reset();
    state.reset();
    VpnService::instance().resetForTests();
    test::drainLoop();
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  // A static function taking the fixture as a parameter, because a coroutine keeps its parameters
  // in its frame. The captures of a coroutine lambda would live only as long as the lambda object.
  static Task<std::string> config(VpnSession session, ConnectionCancelTest* test) {
    if (test->gated) {
      test->building = true;
      const SharedResult<void> opened = test->gate.result();
      co_await opened;
    }
    SessionConfigOptions options;
    options.tun = XrayDesktopEngine::platformTun();
    SessionConfig built = co_await buildSessionConfig(std::move(session), std::move(options));
    co_return built.json;
  }

  // The engine's record of the core it started. The test reads its absence as the sign that none
  // is left, and writes it to plant a leftover.
  std::string pidFile() const { return home.appSupport() + "/xray/xray.pid"; }

  bool logged(const std::string& text) const {
    for (const auto& entry : vpnLogBuffer()) {
      if (entry.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Error lines of the log, but for the geo download that a connected core
  // starts in the background (its mirror is a closed local port).
  std::vector<std::string> errorLines() const {
    std::vector<std::string> out;
    for (const auto& entry : vpnLogBuffer()) {
      if (entry.level == VpnLogLevel::error && entry.message.find("Гео") == std::string::npos)
        out.push_back(entry.message);
    }
    return out;
  }
};

// Takes the waits in the order the start meets them. Each round holds the start at one wait,
// disconnects there, checks that it ended quietly and then connects once more.
TEST_F(ConnectionCancelTest, DisconnectCancelsTheStartAtEachOfItsWaits) {
  enum class At { configuration, leftover, readiness };
  struct Wait {
    const char* name;
    At at;
  };
  const std::string idle = home.path() + "/idle.json";
  test::writeFile(idle, R"({"outbounds":[{"tag":"direct","protocol":"freedom"}]})");
  for (const Wait& wait : {Wait{"before the configuration is written", At::configuration},
                           Wait{"while a leftover core is being ended", At::leftover},
                           Wait{"while the readiness poll waits", At::readiness}}) {
    SCOPED_TRACE(wait.name);
    events.clear();
    vpnLogBuffer().clear();
    starting = false;
    gated = wait.at == At::configuration;
    // Set once the leftover reports "started". Before that a SIGTERM could still end it at once,
    // and there would be no 5 s wait to cancel.
    bool handlerSet = false;
    std::unique_ptr<Subprocess> leftover;
    if (wait.at == At::leftover) {
      // A core of an earlier run that ignores SIGTERM: ending it takes 5 s.
      ProcessSpec spec({test::fakeXrayDir() + "/xray", "run", "-c", idle});
      spec.environment = {{"FAKE_XRAY_IGNORE_SIGTERM", "1"}, {"FAKE_XRAY_NEVER_READY", "1"}};
      leftover = std::make_unique<Subprocess>(std::move(spec), [&](const std::string& line) {
        handlerSet = handlerSet || line.find("started") != std::string::npos;
      });
      ASSERT_TRUE(test::loopUntil([&] { return handlerSet; }));
      // Names the leftover's pid and configuration, so that the engine takes the process for a
      // core of its own and sets about ending it.
      test::writeFile(pidFile(),
                      XrayDesktopEngineTestAccess::leftoverRecord(leftover->pid(), idle));
    }
    // Declared outside the block because the spawned task writes to it and the checks after the
    // block read it.
    std::optional<std::string> outcome;
    {
      // Lasts only for this block: the connect at the end of the round needs a core that becomes
      // ready. In the other two cases the list is empty.
      const test::FakeSwitches never(
          home.appSupport() + "/xray",
          wait.at == At::readiness
              ? std::vector<std::pair<std::string, std::string>>{{"FAKE_XRAY_NEVER_READY", "1"}}
              : std::vector<std::pair<std::string, std::string>>{});
      TaskScope scope;
      // Spawned rather than run to its end, so that the test can disconnect while the connect is
      // still waiting.
      scope.spawn(test::outcomeOf(state->connect(), &outcome));
      // Each wait has its own sign of having been reached: the builder's flag, the log line about
      // the leftover core, or the service's starting status.
      ASSERT_TRUE(test::loopUntil([&] {
        switch (wait.at) {
          case At::configuration:
            return building;
          case At::leftover:
            return logged("Завершаем оставшийся Xray, pid");
          case At::readiness:
            return starting;
        }
        return false;
      }));
      run(state->disconnect());
      ASSERT_TRUE(test::loopUntil([&] { return outcome.has_value(); }));
    }
    // The caller of connect learns of a cancellation, which is neither a success nor a failure of
    // the core.
    EXPECT_EQ(*outcome, "Cancelled: the connection attempt was overtaken");
    EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
    EXPECT_EQ(state->connectionPhase(), ConnectionPhase::disconnected);
    EXPECT_EQ(VpnService::instance().state(), VpnService::State::idle);
    EXPECT_FALSE(test::fileExists(pidFile())) << "no core of ours runs";
    if (leftover) {
      // A negative result is the signal that ended the process. As SIGTERM is ignored, it has to
      // be SIGKILL, even though the start that was ending it had been cancelled.
      EXPECT_EQ(run(leftover->wait()), -SIGKILL) << "ended all the same";
    }
    // Lets events still queued arrive, so that a late error would show in the comparison below.
    test::drainLoop();
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "disconnected"}))
        << "nothing shown but the status";
    EXPECT_EQ(errorLines(), std::vector<std::string>{});

    // The builder looks at this on entry, so the next connect passes without the gate being
    // opened.
    gated = false;
    run(state->connect());
    EXPECT_EQ(state->status(), ConnectionStatus::connected);
    // Ends the core, so that the next round starts from an idle service.
    run(state->disconnect());
  }
}

}  // namespace
}  // namespace zelk
