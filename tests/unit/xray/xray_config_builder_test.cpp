// test-links: fake_xray_check
#include "core/services/xray/xray_config_builder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_check.hpp"
#include "core/services/xray/helper_interface.hpp"
#include "core/utils/build_settings.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "support/xray_config_builder_test_access.hpp"

namespace zelk {
namespace {

using nlohmann::ordered_json;

// The id becomes the outbound tag and the name is what log lines quote. An empty name falls back
// to the id, so tests that ignore the log can leave it out.
Profile server(const std::string& id, const std::string& link, const std::string& name = "") {
  Profile p;
  p.id = id;
  p.name = name.empty() ? id : name;
  p.rawKey = link;
  return p;
}

std::vector<std::string> logLines() {
  std::vector<std::string> lines;
  for (const auto& entry : vpnLogBuffer()) lines.push_back(entry.message);
  return lines;
}

struct Built {
  ordered_json config;
  std::vector<std::string> tags;
};

// Only the servers are required. The defaults mean no pinned server, no subscription profile and
// stock routing settings, so each test spells out just what it changes.
Built build(std::vector<Profile> servers, std::optional<std::string> selected = std::nullopt,
            std::optional<RoutingProfile> profile = std::nullopt, RoutingSettings settings = {}) {
  XrayConfigBuilder builder(std::move(profile), std::move(selected), std::move(servers),
                            std::move(settings), XrayTun::linux({}, false));
  // Braces evaluate left to right, so builtTags() is read after build() has filled it. With a
  // parenthesised call the order would not be fixed.
  Built built{builder.build(), builder.builtTags()};
  // Whatever we build, the stand-in core (which refuses what the real one
  // refuses) must load.
  EXPECT_EQ(fakexray::checkConfig(nlohmann::json::parse(built.config.dump())), "");
  return built;
}

// Malformed JSON throws here, so a typo in a test's profile fails that test at once.
RoutingProfile profileFrom(const char* json) {
  return RoutingProfile::fromJson(ordered_json::parse(json));
}

struct XrayConfigBuilderTest : ::testing::Test {
  // Log lines of an earlier test would otherwise break the exact comparisons of logLines().
  void SetUp() override { vpnLogBuffer().clear(); }
};

TEST_F(XrayConfigBuilderTest, OneServerNoProfileDefaultSettings) {
  // With a single server the catch-all rule names its outbound directly, and there is no balancer,
  // observatory or api section.
  const Built b = build({server("a", "vless://u@a.example?security=tls")});
  EXPECT_EQ(b.tags, std::vector<std::string>{"a"});
  // The comparison is on the dumped text, so key order counts as well as content. Rule order
  // matters too, because the core takes the first rule that matches: the probe and DNS rules must
  // stand before the private and local ones, and the catch-all must be last. The private and local
  // rules come from the default bypassLan setting.
  EXPECT_EQ(
      b.config.dump(),
      R"({"log":{"loglevel":"warning"},"dns":{"servers":["1.1.1.1"],"queryStrategy":"UseIPv4"},)"
      R"("inbounds":[{"tag":"tun-in","port":0,"protocol":"tun","settings":{"name":"DovoVUR","mtu":1500,)"
      R"("gateway":["172.19.0.1/30"],"autoSystemRoutingTable":["0.0.0.0/1","128.0.0.0/1"]},)"
      R"("sniffing":{"enabled":true,"destOverride":["http","tls","quic"],"routeOnly":true}},)"
      R"({"tag":"probe-0","listen":"127.0.0.1","port":10900,"protocol":"http"}],)"
      R"("outbounds":[{"tag":"a","protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,)"
      R"("users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"raw","security":"tls",)"
      R"("tlsSettings":{"serverName":"a.example"},"sockopt":{"mark":25718}}},)"
      R"({"tag":"direct","protocol":"freedom","streamSettings":{"sockopt":{"domainStrategy":"UseIPv4","mark":25718}}},)"
      R"({"tag":"block","protocol":"blackhole","streamSettings":{"sockopt":{"mark":25718}}},)"
      R"({"tag":"dns-out","protocol":"dns","streamSettings":{"sockopt":{"mark":25718}}}],)"
      R"("routing":{"domainStrategy":"AsIs","rules":[{"inboundTag":["probe-0"],"outboundTag":"a"},)"
      R"({"inboundTag":["tun-in"],"port":"53","outboundTag":"dns-out"},)"
      R"({"ip":["geoip:private"],"outboundTag":"direct"},)"
      R"({"domain":["domain:local","domain:lan","domain:home.arpa","full:localhost"],"outboundTag":"direct"},)"
      R"({"network":"tcp,udp","outboundTag":"a"}]},)"
      R"("stats":{},"policy":{"system":{"statsInboundUplink":true,"statsInboundDownlink":true}},)"
      R"("metrics":{"listen":"127.0.0.1:10813"}})");
}

TEST_F(XrayConfigBuilderTest, ThreeServersWithTheSecondPinned) {
  const Built b = build({server("a", "trojan://p@a.example"), server("b", "trojan://p@b.example"),
                         server("c", "trojan://p@c.example")},
                        "b");
  const ordered_json& c = b.config;
  std::vector<std::string> order;
  for (const auto& o : c["outbounds"]) order.push_back(o["tag"]);
  // The pinned server moves to the front and the others keep their order; the service outbounds
  // stay at the end.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "direct", "block", "dns-out"}));
  // Unlike the outbounds, the tags keep the order in which the servers were given.
  EXPECT_EQ(b.tags, (std::vector<std::string>{"a", "b", "c"}));
  // Probes follow the tags, not the outbounds. Inbound 0 is the tun, hence i + 1: for i = 1 that
  // is probe-1 on port 10901, whose rule leads to "b".
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c["inbounds"][i + 1]["tag"], "probe-" + std::to_string(i));
    EXPECT_EQ(c["inbounds"][i + 1]["port"], 10900 + i);
    EXPECT_EQ(c["routing"]["rules"][i]["outboundTag"], b.tags[i]);
  }
  // The pinned server is also the fallback, while the selector still lists all three servers in
  // input order.
  EXPECT_EQ(
      c["routing"]["balancers"].dump(),
      R"([{"tag":"auto","selector":["a","b","c"],"strategy":{"type":"leastPing"},"fallbackTag":"b"}])");
  // With several servers the last rule names the balancer instead of one outbound.
  EXPECT_EQ(c["routing"]["rules"].back().dump(), R"({"network":"tcp,udp","balancerTag":"auto"})");
  EXPECT_EQ(c["observatory"].dump(), R"({"subjectSelector":["a","b","c"],"probeURL":")" +
                                         settings::checkUrl() +
                                         R"(","probeInterval":"3m","enableConcurrency":true})");
  EXPECT_EQ(c["api"].dump(),
            R"({"tag":"api","listen":"127.0.0.1:10815","services":["RoutingService"]})");
  // Section order is checked apart from content, since the checks above look keys up by name and
  // would pass in any order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : c.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"log", "dns", "inbounds", "outbounds", "routing",
                                            "observatory", "api", "stats", "policy", "metrics"}));
}

TEST_F(XrayConfigBuilderTest, PinnedServerThatWasNotBuiltMovesNothing) {
  // "zzz" matches no server at all, while "b" is in the list but its tuic link cannot be built.
  // Both must behave as if nothing were pinned, so the first built server leads and is the
  // fallback.
  for (const char* selected : {"zzz", "b"}) {
    const Built b = build({server("a", "trojan://p@a.example"), server("b", "tuic://x@b:1"),
                           server("c", "trojan://p@c.example")},
                          selected);
    EXPECT_EQ(b.config["outbounds"][0]["tag"], "a");
    EXPECT_EQ(b.config["routing"]["balancers"][0]["fallbackTag"], "a");
    EXPECT_EQ(b.tags, (std::vector<std::string>{"a", "c"}));
  }
}

TEST_F(XrayConfigBuilderTest, RussianSitesDirectMode) {
  RoutingSettings settings;
  settings.mode = RoutingMode::ruDirect;
  // Turns off the private and local rules, which keeps the expected routing down to what this mode
  // adds.
  settings.bypassLan = false;
  // The subscription's own profile does not count in this mode.
  const Built b = build({server("a", "trojan://p@a.example")}, std::nullopt,
                        profileFrom(R"({"GlobalProxy":false})"), settings);
  // The second DNS server answers only for the listed domains; skipFallback keeps it from being
  // tried for other names.
  EXPECT_EQ(
      b.config["dns"].dump(),
      R"({"servers":["1.1.1.1",{"address":"77.88.8.8","domains":["geosite:category-ru","geosite:yandex",)"
      R"("geosite:vk","domain:ru","domain:su","domain:xn--p1ai","domain:by","domain:kz"],"skipFallback":true}],)"
      R"("queryStrategy":"UseIPv4"})");
  // The domestic DNS address gets a direct rule of its own ahead of the site rules. With
  // IPIfNonMatch a name that no domain rule matched is resolved and tried against the IP rules, so
  // geoip:ru can catch names too. The catch-all still leads to "a" although the profile says
  // GlobalProxy false, which shows that the profile was ignored.
  EXPECT_EQ(
      b.config["routing"].dump(),
      R"({"domainStrategy":"IPIfNonMatch","rules":[{"inboundTag":["probe-0"],"outboundTag":"a"},)"
      R"({"inboundTag":["tun-in"],"port":"53","outboundTag":"dns-out"},)"
      R"({"ip":["77.88.8.8"],"outboundTag":"direct"},)"
      R"({"domain":["geosite:category-ru","geosite:yandex","geosite:vk","domain:ru","domain:su",)"
      R"("domain:xn--p1ai","domain:by","domain:kz"],"outboundTag":"direct"},)"
      R"({"ip":["geoip:ru"],"outboundTag":"direct"},)"
      R"({"network":"tcp,udp","outboundTag":"a"}]})");
}

TEST_F(XrayConfigBuilderTest, ProfileGroupsSwitchesAndCatchAll) {
  RoutingSettings settings;
  settings.bypassLan = false;
  settings.blockQuic = true;
  settings.blockAds = true;
  // The odd entries are deliberate: "ext:" in either case, a blank and a "#" comment must be
  // dropped, and " d.com " must be trimmed. GlobalProxy is the string "false", not a boolean. The
  // route order names proxy twice and leaves block out.
  const RoutingProfile profile = profileFrom(R"({
    "GlobalProxy": "false", "DomainStrategy": "IPOnDemand", "RouteOrder": "proxy,direct,proxy",
    "ProxySites": ["p.com", "ext:x.dat:y", "EXT:z"], "ProxyIp": ["  ", "9.9.9.9"],
    "DirectSites": ["#c", " d.com "], "BlockSites": ["b.com"],
    "RemoteDNSType": "DoH", "RemoteDNSDomain": "https://r/q", "RemoteDNSIP": "8.8.8.8",
    "DomesticDNSType": "DoH", "DomesticDNSDomain": "https://d/q", "DomesticDNSIP": "77.88.8.8",
    "DnsHosts": {"h.example": "1.2.3.4"}})");
  const Built b = build({server("a", "trojan://p@a.example"), server("b", "trojan://p@b.example")},
                        std::nullopt, profile, settings);
  // Both DoH servers appear by URL. The domestic one gets the cleaned direct sites as its domains,
  // so "#c" is gone and "d.com" has lost its spaces.
  EXPECT_EQ(
      b.config["dns"].dump(),
      R"({"servers":["https://r/q",{"address":"https://d/q","domains":["d.com"],"skipFallback":true}],)"
      R"("hosts":{"h.example":"1.2.3.4"},"queryStrategy":"UseIPv4"})");
  // The profile asks for IPOnDemand, yet IPIfNonMatch is what gets written.
  EXPECT_EQ(b.config["routing"]["domainStrategy"], "IPIfNonMatch");
  // A copy, because the built config is const and the leading rules are cut off: two probes, one
  // for each server, and one for DNS.
  ordered_json rules = b.config["routing"]["rules"];
  rules.erase(rules.begin(), rules.begin() + 3);  // the probes and DNS
  // The switches for QUIC and ads come before the profile's groups, so a proxy entry cannot
  // override them. The groups then follow the route order literally: proxy, direct, proxy again.
  // BlockSites yields no rule because the order does not name block. The final rule goes direct
  // because GlobalProxy is false.
  EXPECT_EQ(rules.dump(),
            R"([{"ip":["77.88.8.8"],"outboundTag":"direct"},)"
            R"({"network":"udp","port":"443","outboundTag":"block"},)"
            R"({"domain":["geosite:category-ads-all"],"outboundTag":"block"},)"
            R"({"domain":["p.com"],"balancerTag":"auto"},{"ip":["9.9.9.9"],"balancerTag":"auto"},)"
            R"({"domain":["d.com"],"outboundTag":"direct"},)"
            R"({"domain":["p.com"],"balancerTag":"auto"},{"ip":["9.9.9.9"],"balancerTag":"auto"},)"
            R"({"network":"tcp,udp","outboundTag":"direct"}])");
}

// The kill switch lets the core's packets out by their mark, so every
// outbound of every shape carries it, beside whatever socket options it has.
TEST_F(XrayConfigBuilderTest, EveryOutboundMarksItsSockets) {
  // One server per protocol, since each shape stores its stream settings differently; a
  // Shadowsocks outbound comes from its link with none at all.
  const Built b =
      build({server("v", "vless://u@a.example?security=tls"), server("t", "trojan://p@b.example"),
             server("s", "ss://YWVzLTI1Ni1nY206cGFzcw==@s.example:8388"),
             server("h", "hysteria2://p@h.example:443")});
  EXPECT_EQ(b.tags, (std::vector<std::string>{"v", "t", "s", "h"}));
  // Four servers plus direct, block and dns-out. The loop below would prove nothing about an
  // outbound missing from the list.
  ASSERT_EQ(b.config["outbounds"].size(), 7u);
  for (const ordered_json& outbound : b.config["outbounds"]) {
    SCOPED_TRACE(outbound["tag"].get<std::string>());
    EXPECT_EQ(outbound["streamSettings"]["sockopt"]["mark"], helper::kCoreSocketMark);
  }
  // Index 4 is "direct", the first after the servers. Its own socket option must survive beside
  // the mark, as must the network of the hysteria stream below.
  EXPECT_EQ(b.config["outbounds"][4]["streamSettings"]["sockopt"]["domainStrategy"], "UseIPv4");
  EXPECT_EQ(b.config["outbounds"][3]["streamSettings"]["network"], "hysteria");
}

TEST_F(XrayConfigBuilderTest, DomainEntry) {
  // Spaces are trimmed first, so " Ext:a" is recognised as an "ext:" entry in spite of its case.
  // The colon is part of that test: "extra.com" is an ordinary domain and is kept.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" a.com ", "a.com"},      {"", std::nullopt},       {"  ", std::nullopt},
      {"#x", std::nullopt},      {" Ext:a", std::nullopt}, {"geoip:ru", "geoip:ru"},
      {"extra.com", "extra.com"}};
  for (const auto& [entry, kept] : cases)
    EXPECT_EQ(XrayConfigBuilderTestAccess::domainEntry(entry), kept) << entry;
}

TEST_F(XrayConfigBuilderTest, BadServersAreSkippedWithOneLineEach) {
  // Each server drops out for its own reason: a port that does not parse, an unsupported scheme, a
  // flow the core refuses, an empty link, and a repeat of a server already built.
  const Built b = build(
      {server("a", "vless://u@h:abc", "Broken"), server("b", "tuic://u@h:1", "Tuic"),
       server("c", "vless://u@h?flow=xtls-rprx-direct", "Old"), server("d", "", "Empty"),
       server("e", "trojan://p@e.example", "Good"), server("e", "trojan://p@e.example", "Again")});
  EXPECT_EQ(b.tags, std::vector<std::string>{"e"});
  // Five servers are dropped but four lines appear: the one with an empty link is passed over in
  // silence. Lines quote the display name, not the id.
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "✗ Сервер «Broken» не разобран: FormatException: Invalid URI",
                            "ℹ Сервер «Tuic» пропущен: протокол не поддерживается Xray",
                            "ℹ Сервер «Old» пропущен: flow «xtls-rprx-direct» не принимается ядром",
                            "ℹ Сервер «Again» пропущен: такой же сервер уже есть",
                        }));
}

TEST_F(XrayConfigBuilderTest, NothingBuiltIsAStateError) {
  // Three different failures: an escape that is not valid UTF-8, an unsupported scheme, and an
  // empty password that parses but is refused.
  XrayConfigBuilder builder(
      std::nullopt, std::nullopt,
      {server("a", "vless://%FF@h"), server("b", "tuic://x@h:1"), server("c", "trojan://@h")}, {},
      XrayTun{});
  try {
    (void)builder.build();
    FAIL() << "no error";
  } catch (const StateError& e) {
    // The error is a general one; the reason for each server is found only in the log, one line
    // apiece.
    EXPECT_EQ(e.message(), "Ни один сервер не удалось собрать для Xray");
  }
  EXPECT_EQ(vpnLogBuffer().size(), 3u);
  // A failed build must leave no tags behind for a caller to read.
  EXPECT_TRUE(builder.builtTags().empty());
}

TEST_F(XrayConfigBuilderTest, BuildingAgainStartsFromScratch) {
  XrayConfigBuilder builder(std::nullopt, "b",
                            {server("a", "trojan://p@a.x"), server("b", "trojan://p@b.x")}, {},
                            XrayTun{});
  const ordered_json first = builder.build();
  // Anything carried over from the first call would show here: servers taken for duplicates of
  // themselves, or tags listed twice as a, b, a, b.
  EXPECT_EQ(builder.build(), first);
  EXPECT_EQ(builder.builtTags(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zelk
