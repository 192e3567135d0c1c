// Bringing the tunnel back after sleep and a change of network: the recovery
// with a real sleep monitor talking to a stand-in logind on a bus of the
// test's own, a network watch fed by the test, and hooks that record a
// timeline on virtual time (a health check takes 0.5 s, a restart 1 s).
#include "core/state/connection_recovery.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <deque>

#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_logind.hpp"
#include "support/fake_loop.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Timeline = std::vector<std::string>;

struct ConnectionRecoveryTest : test::FakeLoopTest {
  test::TempDir dir;
  test::PrivateBus bus;
  std::unique_ptr<test::FakeLogind> logind;
  bool connected = false;
  std::deque<bool> answers;  // what the next checks find; none left = the tunnel answers
  Scheduler::Duration checkTakes = std::chrono::milliseconds(500);
  NetworkWatch* network = nullptr;
  std::unique_ptr<ConnectionRecovery> recovery;

  ConnectionRecoveryTest() {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    vpnLogBuffer().clear();
  }
  ~ConnectionRecoveryTest() override {
    recovery.reset();
    logind.reset();
    test::drainLoop();
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }
  void TearDown() override { EXPECT_EQ(uncaughtErrors(), std::vector<std::string>{}); }

  // With logind on the bus unless told otherwise; the tunnel starts down.
  void start(std::optional<std::string> busAddress = {}) {
    if (!busAddress) {
      logind = std::make_unique<test::FakeLogind>(bus.address());
      ASSERT_TRUE(logind->ok());
      logind->onEvent = [this](const std::string& event) { mark(event); };
    }
    auto watch = std::make_unique<NetworkWatch>();
    network = watch.get();
    recovery = std::make_unique<ConnectionRecovery>(
        ConnectionRecoveryHooks{
            .isConnected = [this] { return connected; },
            .healthCheck = [this] { return check(); },
            .restart = [this](std::string reason) { return restart(std::move(reason)); },
            .notice = [this](std::string text) { mark("notice: " + text); }},
        std::make_unique<SleepMonitor>(busAddress.value_or(bus.address())), std::move(watch));
  }

  Task<bool> check() {
    mark("check");
    co_await sleep(checkTakes);
    const bool ok = answers.empty() || answers.front();
    if (!answers.empty()) answers.pop_front();
    mark(ok ? "check ok" : "check failed");
    co_return ok;
  }
  // What the application does on a restart: the tunnel goes down and comes
  // back a second later.
  Task<void> restart(std::string reason) {
    mark("restart " + reason);
    setConnected(false);
    co_await sleep(1s);
    setConnected(true);
  }
  void setConnected(bool up) {
    connected = up;
    recovery->connectionChanged(up);
  }

  // Runs the loop with time standing still until `done` (the bus answers in
  // real time); false after 10 s of real time.
  bool waitFor(const std::function<bool()>& done) {
    fake().setFrozen(true);
    const int64_t deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    fake().setFrozen(false);
    return done();
  }
  void connect() {
    setConnected(true);
    ASSERT_TRUE(waitFor([this] { return logind->locksHeld() == 1; }));
  }
  void sleepAndWake() {
    logind->prepareForSleep(true);
    ASSERT_TRUE(waitFor([this] { return logind->locksHeld() == 0; }));
    logind->prepareForSleep(false);
    ASSERT_TRUE(waitFor([this] {
      return logind->locksHeld() == 1 && recovery->phase() == RecoveryPhase::settling;
    }));
  }
  void networkChanged(bool uplink) {
    mark(uplink ? "network changed" : "uplink lost");
    network->changed(uplink);
  }
  // The timeline from entry `from` on, with times counted from `origin`.
  Timeline timelineSince(size_t from, Scheduler::Duration origin) const {
    Timeline shifted;
    for (size_t i = from; i < timeline().size(); ++i) {
      const std::string& line = timeline()[i];
      const double t = std::stod(line.substr(2)) - static_cast<double>(origin.count()) / 1000;
      shifted.push_back(fmt::format("t={:g}{}", t, line.substr(line.find(' '))));
    }
    return shifted;
  }
  int logLines(const std::string& part) const {
    int count = 0;
    for (const VpnLogEntry& entry : vpnLogBuffer()) {
      count += entry.message.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
  }
};

TEST_F(ConnectionRecoveryTest, HoldsTheSleepLockOnlyWhileConnected) {
  start();
  ASSERT_TRUE(waitFor([this] { return recovery->sleepMonitor().listening(); }));
  runFor(1s);
  connect();
  runFor(10s);
  sleepAndWake();
  runFor(10s);
  setConnected(false);
  ASSERT_TRUE(waitFor([this] { return logind->locksHeld() == 0; }));
  runFor(10s);

  EXPECT_EQ(timeline(), (Timeline{"t=1 lock taken", "t=11 lock released", "t=11 lock taken",
                                  "t=13 check", "t=13.5 check ok", "t=21 lock released"}));
  EXPECT_EQ(logind->requests(), (std::vector<std::string>(
                                    2, "sleep|Dovo VUR|Checks the VPN tunnel after sleep|delay")));
  EXPECT_EQ(recovery->phase(), RecoveryPhase::idle);
}

struct WakeCase {
  const char* name;
  std::optional<Scheduler::Duration> networkChangeAfter;  // after the wake
  bool answers;
  Timeline expected;
};

TEST_F(ConnectionRecoveryTest, ChecksOnceAfterWakeAndRestartsWhenTheTunnelIsSilent) {
  const WakeCase cases[] = {
      {"answers", {}, true, {"t=2 check", "t=2.5 check ok"}},
      {"silent",
       {},
       false,
       {"t=2 check", "t=2.5 check failed", "t=2.5 notice: Reconnecting after sleep",
        "t=2.5 restart после сна", "t=2.5 lock released", "t=3.5 lock taken"}},
      // The network settles after the wake: one check, when it has.
      {"network changes too",
       500ms,
       true,
       {"t=0.5 network changed", "t=2.5 check", "t=3 check ok"}},
  };
  for (const WakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    recovery.reset();
    logind.reset();
    start();
    connect();
    sleepAndWake();
    const size_t from = timeline().size();
    const auto woke = fake().elapsed();
    answers = {c.answers};
    if (c.networkChangeAfter) {
      runFor(*c.networkChangeAfter);
      networkChanged(true);
    }
    runFor(30s);
    EXPECT_EQ(timelineSince(from, woke), c.expected);
    EXPECT_EQ(recovery->phase(), RecoveryPhase::watching);
  }
}

TEST_F(ConnectionRecoveryTest, ActsOnANetworkChangeOnceItHasSettled) {
  start();
  // The tunnel's own routes appear as it comes up: not a reason to check.
  networkChanged(true);
  runFor(300ms);
  connect();
  runFor(5s);
  // Owners repeat what they know; that is not the tunnel coming up again.
  setConnected(true);
  // A burst of three changes within two seconds.
  networkChanged(true);
  runFor(1s);
  networkChanged(true);
  runFor(900ms);
  networkChanged(true);
  answers = {false};
  runFor(30s);

  EXPECT_EQ(
      timeline(),
      (Timeline{"t=0 network changed", "t=0.3 lock taken", "t=5.3 network changed",
                "t=6.3 network changed", "t=7.2 network changed", "t=9.2 check",
                "t=9.7 check failed", "t=9.7 notice: The network changed: reconnecting",
                "t=9.7 restart после смены сети", "t=9.7 lock released", "t=10.7 lock taken"}));
}

TEST_F(ConnectionRecoveryTest, ChecksAgainWhenTheNetworkChangesDuringACheck) {
  start();
  connect();
  runFor(5s);
  checkTakes = 3s;
  networkChanged(true);
  runFor(2500ms);
  networkChanged(true);
  runFor(30s);

  EXPECT_EQ(timeline(),
            (Timeline{"t=0 lock taken", "t=5 network changed", "t=7 check", "t=7.5 network changed",
                      "t=10 check ok", "t=10 check", "t=13 check ok"}));
}

// A laptop on Wi-Fi wakes up: the uplink is gone until the Wi-Fi is back.
TEST_F(ConnectionRecoveryTest, WithoutAnUplinkSaysSoAndChecksWhenItReturns) {
  start();
  connect();
  sleepAndWake();
  const size_t from = timeline().size();
  const auto woke = fake().elapsed();
  runFor(100ms);
  networkChanged(false);
  runFor(10s);
  EXPECT_EQ(recovery->phase(), RecoveryPhase::waitingForUplink);
  networkChanged(true);
  answers = {false};
  runFor(30s);

  EXPECT_EQ(timelineSince(from, woke),
            (Timeline{"t=0.1 uplink lost", "t=2.1 notice: No network: waiting to reconnect",
                      "t=10.1 network changed", "t=12.1 check", "t=12.6 check failed",
                      "t=12.6 notice: Reconnecting after sleep", "t=12.6 restart после сна",
                      "t=12.6 lock released", "t=13.6 lock taken"}));
}

TEST_F(ConnectionRecoveryTest, ADisconnectDuringTheCheckVoidsIt) {
  start();
  connect();
  sleepAndWake();
  const size_t from = timeline().size();
  const auto woke = fake().elapsed();
  answers = {false};
  runFor(2200ms);
  setConnected(false);
  ASSERT_TRUE(waitFor([this] { return logind->locksHeld() == 0; }));
  runFor(30s);

  EXPECT_EQ(timelineSince(from, woke),
            (Timeline{"t=2 check", "t=2.2 lock released", "t=2.5 check failed"}));
  EXPECT_EQ(recovery->phase(), RecoveryPhase::idle);
}

// No logind (a bus without it, or no bus at all): one log line, no lock, and
// changes of network are still acted on.
TEST_F(ConnectionRecoveryTest, WithoutLogindLogsOnceAndStillFollowsTheNetwork) {
  for (const std::string& address : {bus.address(), std::string("unix:path=/nonexistent/bus")}) {
    SCOPED_TRACE(address);
    recovery.reset();
    vpnLogBuffer().clear();
    start(address);
    setConnected(true);
    ASSERT_TRUE(waitFor([this] { return logLines("logind недоступен") == 1; }));
    setConnected(false);
    setConnected(true);
    runFor(5s);
    const size_t from = timeline().size();
    const auto changed = fake().elapsed();
    networkChanged(true);
    answers = {true};
    runFor(10s);

    EXPECT_EQ(timelineSince(from, changed),
              (Timeline{"t=0 network changed", "t=2 check", "t=2.5 check ok"}));
    EXPECT_EQ(logLines("logind недоступен"), 1);
    EXPECT_FALSE(recovery->sleepMonitor().holding());
  }
}

}  // namespace
}  // namespace zelk
