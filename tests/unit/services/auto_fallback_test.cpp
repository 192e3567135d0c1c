/*
 * Checks which server is chosen when the current one has to be replaced. transportRank orders the
 * ways of connecting, lower being preferred, and pickFallback combines that rank with measured
 * latencies. The tests build small profiles with server() and compare the choice by id.
 */
#include "core/services/auto_fallback.hpp"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// The id doubles as the name, and the port is fixed because no test depends on it. An empty rawKey
// stands for a profile without a link.
Profile server(std::string id, ProfileProtocol protocol, std::string host, std::string rawKey = "") {
  Profile p;
  p.id = std::move(id);
  p.name = p.id;
  p.protocol = protocol;
  p.host = std::move(host);
  p.port = 443;
  p.rawKey = std::move(rawKey);
  return p;
}

const Profile kCurrent = server("cur", ProfileProtocol::vless, "a.example");

TEST(TransportRank, ByProtocolAndVlessTransport) {
  // A VLESS link without a type, or one that is no URI, ranks as tcp. The transport name is
  // matched in any case, and splithttp ranks as xhttp.
  const std::pair<Profile, int> cases[] = {
      {server("1", ProfileProtocol::vless, "h", "vless://u@h:443?type=tcp"), 0},
      {server("2", ProfileProtocol::vless, "h", "vless://u@h:443"), 0},
      {server("3", ProfileProtocol::vless, "h", "not a uri"), 0},
      {server("4", ProfileProtocol::vless, "h", "vless://u@h:443?type=XHTTP"), 1},
      {server("5", ProfileProtocol::vless, "h", "vless://u@h:443?type=splithttp"), 1},
      {server("6", ProfileProtocol::hysteria2, "h"), 2},
      {server("7", ProfileProtocol::trojan, "h"), 3},
      {server("8", ProfileProtocol::tuic, "h"), 3},
  };
  for (const auto& [profile, rank] : cases) EXPECT_EQ(transportRank(profile), rank) << profile.rawKey;
}

TEST(PickFallback, Choices) {
  const Profile tcp = server("tcp", ProfileProtocol::vless, "a.example", "vless://u@a:1?type=tcp");
  const Profile xhttp = server("xh", ProfileProtocol::vless, "a.example", "vless://u@a:1?type=xhttp");
  const Profile hy2 = server("hy", ProfileProtocol::hysteria2, "a.example");
  const Profile trojan = server("tr", ProfileProtocol::trojan, "a.example");
  const Profile far1 = server("far1", ProfileProtocol::trojan, "b.example");
  const Profile far2 = server("far2", ProfileProtocol::vless, "c.example");
  struct Case {
    const char* what;
    std::vector<Profile> candidates;
    std::map<std::string, int> latencies;
    std::optional<std::string> expected;
  };
  // In the first row nothing is left: the current server is excluded despite its latency of 10,
  // far1 has -1 and far2 has no entry. In the second, tcp wins at 300 against 50 because rank 0
  // comes before rank 1.
  const Case cases[] = {
      {"all failed or unmeasured", {kCurrent, far1, far2}, {{"cur", 10}, {"far1", -1}}, std::nullopt},
      {"rank beats latency", {xhttp, tcp}, {{"tcp", 300}, {"xh", 50}}, "tcp"},
      {"hysteria2 before trojan", {trojan, hy2}, {{"hy", 40}, {"tr", 20}}, "hy"},
      {"fastest anywhere", {far1, far2}, {{"far1", 90}, {"far2", 30}}, "far2"},
      {"ties keep order", {trojan, server("tr2", ProfileProtocol::trojan, "a.example")},
       {{"tr", 20}, {"tr2", 20}}, "tr"},
      {"never the current one", {kCurrent, far1}, {{"cur", 1}, {"far1", 500}}, "far1"},
  };
  for (const auto& c : cases) {
    const auto picked = pickFallback(kCurrent, c.candidates, c.latencies);
    // Reduces the pick to its id, so that "no choice" compares directly with nullopt.
    EXPECT_EQ(picked ? std::optional<std::string>(picked->id) : std::nullopt, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zelk
