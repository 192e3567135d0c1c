/*
 * Checks stripGeoRules, which returns a JSON config without the entries that refer to geo data:
 * geoip, geosite and ext. Entries are taken out of the lists in DNS servers and routing rules. A
 * server or rule whose list becomes empty this way is dropped whole, since without that condition
 * it would apply more widely than before.
 */
#include "core/services/xray/geo_assets.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk {
namespace {

using nlohmann::ordered_json;

TEST(GeoAssets, StripsGeoReferencesFromRulesAndDns) {
  const ordered_json config = ordered_json::parse(R"({
    "dns": {"servers": ["1.1.1.1",
                        {"address": "77.88.8.8", "domains": ["geosite:category-ru", "GeoSite:vk"], "skipFallback": true},
                        {"address": "8.8.8.8", "domains": ["ext:x.dat:y", "domain:ru"]},
                        {"address": "9.9.9.9"}],
            "queryStrategy": "UseIPv4"},
    "routing": {"domainStrategy": "AsIs", "rules": [
      {"inboundTag": ["probe-0"], "outboundTag": "a"},
      {"ip": ["geoip:private"], "outboundTag": "direct"},
      {"domain": ["domain:local", "domain:lan", "domain:home.arpa", "full:localhost"], "outboundTag": "direct"},
      {"domain": ["geosite:category-ru", "example.ru"], "outboundTag": "direct"},
      {"domain": ["a.ru", "b.ru", "c.ru"], "ip": ["GEOIP:ru"], "outboundTag": "direct"},
      {"domain": [], "outboundTag": "block"},
      {"ip": ["10.0.0.0/8", "geoip:ru"], "outboundTag": "direct"},
      {"network": "tcp,udp", "outboundTag": "a"}]}
  })");
  const ordered_json stripped = GeoAssets::stripGeoRules(config);
  EXPECT_EQ(
      stripped["dns"].dump(),
      R"({"servers":["1.1.1.1",{"address":"8.8.8.8","domains":["domain:ru"]},{"address":"9.9.9.9"}],)"
      R"("queryStrategy":"UseIPv4"})");
  // The rule with a.ru, b.ru and c.ru goes too, because its only ip entry was GEOIP:ru, matched in
  // any letter case. The rule with an empty domain list stays, as nothing was removed from it.
  EXPECT_EQ(
      stripped["routing"]["rules"].dump(),
      R"([{"inboundTag":["probe-0"],"outboundTag":"a"},)"
      R"({"domain":["domain:local","domain:lan","domain:home.arpa","full:localhost"],"outboundTag":"direct"},)"
      R"({"domain":["example.ru"],"outboundTag":"direct"},)"
      R"({"domain":[],"outboundTag":"block"},)"
      R"({"ip":["10.0.0.0/8"],"outboundTag":"direct"},)"
      R"({"network":"tcp,udp","outboundTag":"a"}])");
  EXPECT_EQ(stripped["routing"]["domainStrategy"], "AsIs");
}

TEST(GeoAssets, LeavesOddShapesAlone) {
  // Unexpected types must neither throw nor change, and "geoip:x" stays because it is a plain
  // string, not a list.
  for (const char* json : {"{}", "[]", R"({"routing":{"rules":5},"dns":{"servers":{}}})",
                           R"({"routing":[],"dns":{"servers":[null,{"domains":"geoip:x"}]}})"}) {
    const ordered_json config = ordered_json::parse(json);
    EXPECT_EQ(GeoAssets::stripGeoRules(config), config) << json;
  }
}

}  // namespace
}  // namespace zelk
