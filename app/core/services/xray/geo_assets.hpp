#pragma once
// The geo data files ("geoip.dat", "geosite.dat") that rules such as
// "geoip:ru" need, kept in the engine's assets directory. Without them the
// core refuses to start, so a configuration can be stripped of every rule and
// DNS entry that refers to them.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zelk {

class GeoAssets {
 public:
  explicit GeoAssets(std::string assetsDir) : _assetsDir(std::move(assetsDir)) {}

  const std::string& assetsDir() const { return _assetsDir; }

  // "geosite:", "geoip:" or "ext:" in any letter case.
  static bool isGeoReference(std::string_view entry);

  // The configuration without geo references: a rule whose "domain" or "ip"
  // list loses every entry is dropped, the others keep their order; a DNS
  // server whose "domains" lose every entry is dropped.
  static nlohmann::ordered_json stripGeoRules(nlohmann::ordered_json config);

 private:
  std::string _assetsDir;
};

}  // namespace zelk
