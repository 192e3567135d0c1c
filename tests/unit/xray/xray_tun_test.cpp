/*
 * Checks how Linux tunnel settings are derived from DNS upstreams and written out as an inbound,
 * and how those upstreams and the IPv6 switch are read from system text files. The tests that read
 * files create their input in a temporary directory, so the host's own DNS setup does not affect
 * them.
 */
#include "core/services/xray/xray_tun.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/services/xray/linux_dns.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using V = std::vector<std::string>;

TEST(XrayTun, RoutesFollowIpv6AndUpstreams) {
  const V upstreams = {"192.0.2.1", "2001:db8::53"};
  const XrayTun v4 = XrayTun::linux(upstreams, false);
  EXPECT_EQ(v4.gateway, V{"172.19.0.1/30"});
  EXPECT_EQ(v4.autoSystemRoutingTable, (V{"0.0.0.0/1", "128.0.0.0/1", "192.0.2.1/32"}));

  const XrayTun v6 = XrayTun::linux(upstreams, true);
  EXPECT_EQ(v6.gateway, (V{"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
  EXPECT_EQ(v6.autoSystemRoutingTable, (V{"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1",
                                          "192.0.2.1/32", "2001:db8::53/128"}));

  EXPECT_EQ(XrayTun::linux({}, false).autoSystemRoutingTable, (V{"0.0.0.0/1", "128.0.0.0/1"}));
}

TEST(XrayTun, Inbound) {
  EXPECT_EQ(
      XrayTun::linux({"192.0.2.1"}, false).inbound().dump(),
      R"({"tag":"tun-in","port":0,"protocol":"tun","settings":{"name":"DovoVUR","mtu":1500,)"
      R"("gateway":["172.19.0.1/30"],"autoSystemRoutingTable":["0.0.0.0/1","128.0.0.0/1","192.0.2.1/32"]}})");
  // A default-constructed value must leave both list keys out instead of writing empty arrays. The
  // comparison is textual, so key order counts too.
  EXPECT_EQ(
      XrayTun{}.inbound().dump(),
      R"({"tag":"tun-in","port":0,"protocol":"tun","settings":{"name":"DovoVUR","mtu":1500}})");
}

TEST(LinuxDns, ParseResolvConf) {
  // Loopback and link-local servers, the bare keyword, the commented line, the non-address and the
  // repeat all drop out; 2001:db8::53 stays but loses its zone.
  const char* text =
      "# generated\n"
      "nameserver 127.0.0.53\n"
      "  nameserver   192.0.2.1  # comment\n"
      "nameserver fe80::1%eth0\n"
      "nameserver 169.254.1.1\n"
      "nameserver 2001:db8::53%eth0\n"
      "nameserver\n"
      "#nameserver 198.51.100.1\n"
      "nameserver not-an-ip\n"
      "nameserver ::1\n"
      "nameserver 192.0.2.1\n"
      "search lan\n";
  EXPECT_EQ(LinuxDns::parseResolvConf(text), (V{"192.0.2.1", "2001:db8::53"}));
}

TEST(LinuxDns, UpstreamsFromBothFilesOnceEach) {
  test::TempDir dir;
  test::writeFile(dir.file("resolved.conf"), "nameserver 192.0.2.1\nnameserver 192.0.2.2\n");
  test::writeFile(dir.file("resolv.conf"),
                  "nameserver 127.0.0.53\nnameserver 192.0.2.2\nnameserver 192.0.2.3\n");
  EXPECT_EQ(LinuxDns::upstreams(
                {dir.file("missing"), dir.file("resolved.conf"), dir.file("resolv.conf")}),
            (V{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
  // A directory given as a file yields no servers, just like a missing one.
  EXPECT_TRUE(LinuxDns::upstreams({dir.file("missing"), dir.path()}).empty());
}

TEST(LinuxDns, Ipv6Enabled) {
  test::TempDir dir;
  // The content is a disable flag, so 0 means enabled; surrounding blanks are ignored and empty
  // content counts as disabled.
  const std::pair<const char*, bool> cases[] = {
      {"0\n", true}, {"1\n", false}, {"", false}, {" 0 ", true}};
  for (const auto& [content, enabled] : cases) {
    test::writeFile(dir.file("disable_ipv6"), content);
    EXPECT_EQ(LinuxDns::ipv6Enabled(dir.file("disable_ipv6")), enabled) << content;
  }
  EXPECT_FALSE(LinuxDns::ipv6Enabled(dir.file("missing")));
}

}  // namespace
}  // namespace zelk
