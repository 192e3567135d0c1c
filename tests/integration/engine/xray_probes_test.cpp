// Probing servers through a local HTTP proxy, as the core's probe inbounds
// are: here the proxy is a forwarding test server, so no core is needed.
#include "core/services/xray/xray_probes.hpp"

#include <gtest/gtest.h>

#include "support/fake_core.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

class XrayProbesTest : public test::FakeLoopTest {
 public:
  test::LocalHttpServer check;  // the connectivity check
  test::LocalHttpServer proxy;
  test::ScopedEnv checkUrl{"ZELK_CHECK_URL", check.url("/generate_204")};
  int calls = 0;

  XrayProbesTest() { proxy.forwardAll(); }

  // Answers the n-th check request (from 0) with `replies[n]`.
  void answer(std::vector<test::Reply> replies) {
    check.on("/generate_204", [this, replies](const test::ServedRequest&) {
      const size_t n = static_cast<size_t>(calls++);
      return n < replies.size() ? replies[n] : test::Reply{.status = 500};
    });
  }
};

TEST_F(XrayProbesTest, ReportsTheSecondRequestOverTheKeptConnection) {
  answer({{.status = 204, .delay = 480ms}, {.status = 204, .delay = 120ms}});
  EXPECT_EQ(run(XrayProbes::viaProxy(proxy.port())), 120);
  EXPECT_EQ(calls, 2);
}

TEST_F(XrayProbesTest, FirstTimeStandsInWhenTheSecondFails) {
  answer({{.status = 204, .delay = 480ms}, {.hold = true}});
  EXPECT_EQ(run(XrayProbes::viaProxy(proxy.port())), 480);
  answer({{.status = 204, .delay = 480ms}, {.status = 200}});
  calls = 0;
  EXPECT_EQ(run(XrayProbes::viaProxy(proxy.port())), 480);
}

TEST_F(XrayProbesTest, FailsWithoutA204) {
  answer({{.status = 200}, {.status = 204}});
  EXPECT_EQ(run(XrayProbes::viaProxy(proxy.port())), -1);
  answer({{.hold = true}});
  calls = 0;
  EXPECT_EQ(run(XrayProbes::viaProxy(proxy.port())), -1);
  const int closedPort = [] {
    test::RawTcpServer gone;
    return gone.port();
  }();
  EXPECT_EQ(run(XrayProbes::viaProxy(closedPort)), -1);
}

TEST_F(XrayProbesTest, ProbePortsFollowTheProbeRules) {
  const std::string config = test::fakeConfig({{"a", 1}, {"b", 2}, {"c", 3}});
  EXPECT_EQ(XrayProbes::probePorts(config),
            (std::map<std::string, int>{{"a", 10900}, {"b", 10901}, {"c", 10902}}));
  // Rules with two inbounds, a balancer, or a non-probe inbound name no probe port.
  const std::string other = R"({"inbounds":[{"tag":"probe-0","port":10900},{"tag":"x","port":1}],
    "routing":{"rules":[{"inboundTag":["probe-0","x"],"outboundTag":"a"},
      {"inboundTag":["probe-0"],"balancerTag":"auto"},{"inboundTag":["x"],"outboundTag":"b"}]}})";
  for (const std::string& text : {std::string(), std::string("not json"), other}) {
    EXPECT_TRUE(XrayProbes::probePorts(text).empty()) << text;
  }
}

TEST_F(XrayProbesTest, MeasureAllReportsEveryServerOnce) {
  check.on("/generate_204", [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
  // Only the proxy of "a" exists; the others' ports are closed.
  const std::string config = R"({"inbounds":[{"tag":"probe-0","port":)" +
                             std::to_string(proxy.port()) +
                             R"(},{"tag":"probe-1","port":1}],"routing":{"rules":[
        {"inboundTag":["probe-0"],"outboundTag":"a"},{"inboundTag":["probe-1"],"outboundTag":"b"}]}})";
  std::map<std::string, int> seen;
  int reports = 0;
  run(XrayProbes::measureAll(config, [&](const std::string& tag, int ms) {
    seen[tag] = ms;
    ++reports;
  }));
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(seen.at("a"), 0);  // no virtual time passed
  EXPECT_EQ(seen.at("b"), -1);
  run(XrayProbes::measureAll("", [&](const std::string&, int) { ++reports; }));
  EXPECT_EQ(reports, 2);
}

}  // namespace
}  // namespace zelk
