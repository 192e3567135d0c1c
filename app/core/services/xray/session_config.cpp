/*
 * Turns a session into the JSON text for the core, together with the tags that were built. The
 * document is built first, then its outbounds are optionally pinned, then geo rules are optionally
 * stripped, and only the final state is serialised.
 */
#include "core/services/xray/session_config.hpp"

#include <nlohmann/json.hpp>

#include "core/net/resolver.hpp"
#include "core/services/xray/geo_assets.hpp"
#include "core/services/xray/xray_config_builder.hpp"
#include "core/services/xray/xray_outbound.hpp"

namespace zelk {
namespace {

// Fixes the lookup limit so that lookupHost fits the one-argument HostLookup.
Task<std::vector<std::string>> systemLookup(std::string host) {
  return lookupHost(std::move(host), XrayOutbound::kLookupLimit);
}

}  // namespace

Task<SessionConfig> buildSessionConfig(VpnSession session, SessionConfigOptions options) {
  XrayConfigBuilder builder(std::move(session.routingProfile), std::move(session.selectedTag),
                            std::move(session.servers), std::move(session.routing),
                            std::move(options.tun));
  nlohmann::ordered_json config = builder.build();
  if (options.pin) {
    XrayOutbound::HostLookup lookup =
        options.lookup ? std::move(options.lookup) : XrayOutbound::HostLookup(systemLookup);
    // Edits the outbounds in place through a pointer into `config`, so the document must not be
    // moved or replaced until this await finishes.
    co_await XrayOutbound::pinAddresses(&config["outbounds"], std::move(lookup));
  }
  if (options.stripGeo) config = GeoAssets::stripGeoRules(std::move(config));
  co_return SessionConfig{
      config.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
      builder.builtTags()};
}

}  // namespace zelk
