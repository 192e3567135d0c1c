#pragma once
// The geo data files ("geoip.dat", "geosite.dat") that rules such as
// "geoip:ru" need, kept in the engine's assets directory. Without them the
// core refuses to start, so a configuration can be stripped of every rule and
// DNS entry that refers to them.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"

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

  static constexpr int64_t kMinSize = 102400;
  // A download larger than this, or still running after kMaxDownloadTime, is
  // given up: the real files are a few tens of megabytes.
  static constexpr int64_t kMaxSize = 256LL * 1024 * 1024;
  static constexpr std::chrono::minutes kMaxDownloadTime{10};
  // In the order they are handled.
  static inline const std::vector<std::string> kFiles = {"geoip.dat", "geosite.dat"};

  // Both files exist and each is larger than kMinSize.
  bool isReady() const;

  // Copies each file the assets directory lacks (whatever the size of the one
  // it has) from `installDir`, where the installation ships them. Copy errors
  // are logged.
  void seedFrom(const std::string& installDir) const;

  // Downloads each file that is missing or too small, trying the mirrors of
  // the build in order; isReady() afterwards. Never throws: failures are
  // logged.
  Task<bool> ensure() const;

  // The mirrors' base URLs (the file name is appended), in the order tried.
  static std::vector<std::string> sources();

 private:
  std::string _assetsDir;
};

}  // namespace zelk
