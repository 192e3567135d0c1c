// test-links: fake_xray_check
// The real core refuses a document whose geo entries have no data file, and
// one whose "ip" rule entries are neither addresses nor geo references; the
// stand-in must too, or a configuration that strips geo rules badly would
// pass the engine's tests.
#include <gtest/gtest.h>

#include "config_check.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

json withRule(json rule) {
  return json{{"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}},
              {"routing", {{"rules", {rule}}}}};
}

TEST(FakeXrayGeoCheck, GeoEntriesNeedTheirFile) {
  zelk::test::TempDir dir;
  const json site = withRule({{"domain", {"geosite:category-ru"}}, {"outboundTag", "direct"}});
  const json ip = withRule({{"ip", {"geoip:private"}}, {"outboundTag", "direct"}});
  json dns = withRule({{"domain", {"example.com"}}, {"outboundTag", "direct"}});
  dns["dns"] = {{"servers", {{{"address", "1.1.1.1"}, {"domains", {"geosite:ru"}}}}}};
  json hosts = withRule({{"domain", {"example.com"}}, {"outboundTag", "direct"}});
  hosts["dns"] = {{"hosts", {{"geosite:category-ads-all", "127.0.0.1"}}}};

  for (const json& doc : {site, ip, dns, hosts}) {
    EXPECT_NE(fakexray::checkGeoFiles(doc, {dir.path()}), "") << doc;
  }
  zelk::test::writeFile(dir.file("geosite.dat"), "x");
  zelk::test::writeFile(dir.file("geoip.dat"), "x");
  for (const json& doc : {site, ip, dns, hosts}) {
    EXPECT_EQ(fakexray::checkGeoFiles(doc, {"/nonexistent", dir.path()}), "") << doc;
  }
}

TEST(FakeXrayGeoCheck, IpEntriesMustBeAddresses) {
  for (const char* good : {"10.0.0.0/8", "fc00::/7", "1.1.1.1", "geoip:ru", "ext:x.dat:y"}) {
    EXPECT_EQ(fakexray::checkConfig(withRule({{"ip", {good}}, {"outboundTag", "direct"}})), "")
        << good;
  }
  for (const char* bad : {"example.com", "10.0.0.0/33", "1.2.3.4/", "private"}) {
    EXPECT_NE(fakexray::checkConfig(withRule({{"ip", {bad}}, {"outboundTag", "direct"}})), "")
        << bad;
  }
}

}  // namespace
