/*
 * Drives XrayOutbound::pinAddresses, which swaps host names in a list of outbounds for resolved
 * addresses before the core sees them. The fixture feeds links through XrayOutbound::fromLink,
 * answers lookups from a script and runs the coroutine on fake time, so delays are exact and cost
 * no real waiting. The tests then read three traces: the changed JSON, the names the resolver was
 * asked for, and the log. The log buffer is shared by the whole process, so it must be cleared
 * before each run. The last test uses the real resolver and clock instead.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/async/fake_scheduler.hpp"
#include "core/async/run.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/services/xray/session_config.hpp"
#include "core/services/xray/xray_outbound.hpp"
#include "core/utils/logger.hpp"

namespace zelk {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// What the fake resolver answers for a name, after how long.
struct Answer {
  std::chrono::milliseconds delay;
  std::vector<std::string> addresses;
  bool fails = false;
};

struct FakeResolver {
  std::map<std::string, Answer> answers;
  std::vector<std::string> asked;
};

// The host is taken by value because a reference could dangle once the coroutine suspends; the
// resolver is a bare pointer and must outlive the task.
Task<std::vector<std::string>> answerFor(std::string host, FakeResolver* resolver) {
  resolver->asked.push_back(host);
  // at() throws for a name the test did not script, where operator[] would quietly add an empty
  // answer.
  const Answer answer = resolver->answers.at(host);
  co_await sleep(answer.delay);
  if (answer.fails) throw std::runtime_error("Failed host lookup: '" + host + "'");
  co_return answer.addresses;
}

struct PinAddressesTest : ::testing::Test {
  void SetUp() override { vpnLogBuffer().clear(); }

  ordered_json pin(const std::vector<std::string>& links) {
    ordered_json outbounds = ordered_json::array();
    // The optional is dereferenced unchecked, so pass only links that fromLink can build.
    for (const auto& link : links) outbounds.push_back(*XrayOutbound::fromLink(link, "t"));
    XrayOutbound::HostLookup lookup = [this](std::string host) {
      return answerFor(std::move(host), &resolver);
    };
    runUntilComplete(XrayOutbound::pinAddresses(&outbounds, lookup));
    return outbounds;
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : vpnLogBuffer()) lines.push_back(entry.message);
    return lines;
  }

  FakeScheduler scheduler;
  FakeResolver resolver;
};

TEST_F(PinAddressesTest, OneLookupPerNameAllAtOnce) {
  resolver.answers = {{"r.example", {2s, {"192.0.2.7", "192.0.2.8"}}},
                      {"h.example", {2s, {"2001:db8::9"}}}};
  const ordered_json out = pin({
      "vless://u@r.example?security=reality&pbk=K&sni=cover.example",
      "trojan://p@r.example?security=reality",
      "hy2://a@h.example?sni=s",
      "vless://u@192.0.2.1?security=reality",
      "vless://u@[2001:db8::1]?security=reality",
      "vless://u@t.example?security=tls",
      "hy2://a@n.example?sni=",
      "vmess://eyJhZGQiOiJ2LmV4YW1wbGUiLCJwb3J0IjoxfQ",
  });
  // r.example serves two links but is asked for once. Literal addresses, the plain TLS link, the
  // hy2 link with an empty sni and the vmess link cause no lookup.
  EXPECT_EQ(resolver.asked, (std::vector<std::string>{"r.example", "h.example"}));
  EXPECT_EQ(scheduler.elapsed(), 2s);  // concurrently, not one after the other
  // Of the two answers for r.example, the first is used.
  EXPECT_EQ(out[0]["settings"]["vnext"][0]["address"], "192.0.2.7");
  EXPECT_EQ(out[0]["streamSettings"]["realitySettings"]["serverName"], "cover.example");
  EXPECT_EQ(out[1]["settings"]["servers"][0]["address"], "192.0.2.7");
  // Without a server name the handshake would carry the bare IP: keep the name.
  EXPECT_EQ(out[1]["streamSettings"]["realitySettings"]["serverName"], "r.example");
  EXPECT_EQ(out[2]["settings"]["address"], "2001:db8::9");
  EXPECT_EQ(out[3]["settings"]["vnext"][0]["address"], "192.0.2.1");
  // The brackets belong to the link syntax and are gone from the address.
  EXPECT_EQ(out[4]["settings"]["vnext"][0]["address"], "2001:db8::1");
  EXPECT_EQ(out[5]["settings"]["vnext"][0]["address"], "t.example");
  EXPECT_EQ(out[6]["settings"]["address"], "n.example");
  // One line per name, although r.example was replaced in two outbounds.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"ℹ Нода r.example → 192.0.2.7",
                                                  "ℹ Нода h.example → 2001:db8::9"}));
}

TEST_F(PinAddressesTest, NamesThatDoNotResolveStay) {
  // One answer too late, one failure after 1 s and one empty list after 1 s.
  resolver.answers = {{"slow.example", {10s, {"192.0.2.1"}}},
                      {"bad.example", {1s, {}, true}},
                      {"empty.example", {1s, {}}}};
  const ordered_json out =
      pin({"hy2://a@slow.example", "hy2://a@bad.example", "hy2://a@empty.example"});
  // The 10 s answer is given up at 3 s; the other two finish inside that time, so the total is 3
  // s.
  EXPECT_EQ(scheduler.elapsed(), 3s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i]["settings"]["address"], resolver.asked[i]);
  // The failure at 1 s is logged before the timeout at 3 s, whatever the list order. An empty
  // answer leaves no line.
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{"ℹ Нода bad.example: не зарезолвилась заранее (Failed host "
                                      "lookup: 'bad.example'), оставляем домен",
                                      "ℹ Нода slow.example: не зарезолвилась заранее "
                                      "(TimeoutException after 3 s), оставляем домен"}));
}

TEST_F(PinAddressesTest, OddListsAreLeftAlone) {
  // A non-object, an outbound without settings, and an address that is a number.
  ordered_json odd = ordered_json::parse(
      R"([5, {"protocol":"hysteria"}, {"protocol":"hysteria","settings":{"address":7},
      "streamSettings":{"tlsSettings":{"serverName":"s"}}}])");
  const ordered_json before = odd;
  XrayOutbound::HostLookup lookup = [this](std::string host) {
    return answerFor(std::move(host), &resolver);
  };
  runUntilComplete(XrayOutbound::pinAddresses(&odd, lookup));
  // A null list must be accepted and do nothing.
  runUntilComplete(XrayOutbound::pinAddresses(nullptr, lookup));
  EXPECT_EQ(odd, before);
  EXPECT_TRUE(resolver.asked.empty());
}

// A session built without a lookup of its own asks the system resolver
// (GIO): "localhost" comes from the hosts file, so no network is needed.
// Real time: the resolver answers from a thread of its own.
TEST(PinAddressesDefaultTest, TheDefaultLookupIsTheSystemResolver) {
  // There is no fixture here to clear the log, and no fake scheduler either.
  vpnLogBuffer().clear();
  VpnSession session;
  session.servers =
      ProfileFactory::fromAllKeys("hysteria2://secret@localhost:8443?sni=example.com#L");
  ASSERT_EQ(session.servers.size(), 1u);
  const SessionConfig config =
      runUntilComplete(buildSessionConfig(std::move(session), SessionConfigOptions{}));
  const ordered_json document = ordered_json::parse(config.json);
  const std::string address = document["outbounds"][0]["settings"]["address"];
  // Which loopback address comes first depends on the machine.
  EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
  bool pinned = false;
  std::string log;
  for (const auto& entry : vpnLogBuffer()) {
    log += entry.message + "\n";
    pinned = pinned || entry.message.ends_with("Нода localhost → " + address);
    EXPECT_EQ(entry.message.find("не зарезолвилась"), std::string::npos) << entry.message;
  }
  EXPECT_TRUE(pinned) << log;
}

}  // namespace
}  // namespace zelk
