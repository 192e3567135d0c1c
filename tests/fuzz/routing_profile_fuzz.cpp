// Routing headers of any shape: parsing never throws, and whatever profile
// comes out builds into a configuration document that serialises.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/features/routing/routing_profile.hpp"
#include "core/services/xray/xray_config_builder.hpp"
#include "core/utils/logger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto profile = zelk::RoutingProfile::parseHeader(text);
  if (!profile) return 0;
  (void)profile->toJson().dump();
  zelk::Profile server;
  server.id = "s";
  server.name = "s";
  server.rawKey = "trojan://p@h.example";
  zelk::XrayConfigBuilder builder(profile, std::nullopt, {server}, {},
                                  zelk::XrayTun::linux({}, false));
  (void)builder.build().dump();
  zelk::vpnLogBuffer().clear();
  return 0;
}
