// The health check the recovery runs: the core's measurement, read for the
// server in use, over the real VPN service with the engine double.
#include "core/state/tunnel_check.hpp"

#include <gtest/gtest.h>

#include "core/services/vpn_service.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_engine.hpp"
#include "support/fake_loop.hpp"

namespace zelk {
namespace {

// Scripts the delays the engine double reports, starts a session over servers a, b and c, and
// compares the verdict of tunnelAnswers with the expected one. A pinned server is judged by its
// own delay alone, while without a pin one answering server is enough. Each case stops its session
// before the next one starts.
struct TunnelCheckTest : test::FakeLoopTest {
  test::FakeEngine::Script script;

  TunnelCheckTest() { test::useFakeEngine(script); }
  ~TunnelCheckTest() override {
    VpnService::instance().resetForTests();
    test::drainLoop();
  }

  static VpnSession session(std::optional<std::string> pinned) {
    VpnSession s;
    for (const char* id : {"a", "b", "c"}) {
      Profile p;
      p.id = id;
      s.servers.push_back(p);
    }
    s.selectedTag = std::move(pinned);
    return s;
  }
};

TEST_F(TunnelCheckTest, JudgesTheServerInUse) {
  struct Case {
    const char* name;
    std::optional<std::string> pinned;
    VpnDelay delays;
    bool answers;
  };
  // A delay of -1 means silence, so a pinned at -1 fails although b took 80. An empty map is not
  // silence: with no entry for a, the tunnel still counts as answering.
  const Case cases[] = {
      {"pinned answers", "a", {{"a", 120}, {"b", -1}, {"c", -1}}, true},
      {"pinned silent, others answer", "a", {{"a", -1}, {"b", 80}, {"c", 90}}, false},
      {"automatic, one answers", {}, {{"a", -1}, {"b", -1}, {"c", 200}}, true},
      {"automatic, all silent", {}, {{"a", -1}, {"b", -1}, {"c", -1}}, false},
      {"nothing measured", "a", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.delays = c.delays;
    run(VpnService::instance().startSession(session(c.pinned)));
    EXPECT_EQ(run(tunnelAnswers(VpnService::instance())), c.answers);
    run(VpnService::instance().stopVpn());
  }
  // The script still holds the last case's empty delays, which gave true with a session running,
  // so false here comes from the missing session.
  EXPECT_FALSE(run(tunnelAnswers(VpnService::instance()))) << "no session runs";
}

}  // namespace
}  // namespace zelk
