#pragma once
// The complete configuration document of the core for one session: the TUN
// inbound, one probe inbound per server, the servers' outbounds and the fixed
// ones, DNS, the routing rules and, with two or more servers, the least-ping
// balancer with its observatory and the routing API.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/features/profiles/profile.hpp"
#include "core/features/routing/routing_profile.hpp"
#include "core/features/routing/routing_settings.hpp"
#include "core/services/xray/xray_tun.hpp"

namespace zelk {

class XrayConfigBuilder {
 public:
  static constexpr const char* kLogLevel = "warning";
  static constexpr int kMetricsPort = 10813;
  static constexpr int kApiPort = 10815;
  static constexpr int kProbePortBase = 10900;

  XrayConfigBuilder(std::optional<RoutingProfile> routingProfile,
                    std::optional<std::string> selectedTag, std::vector<Profile> servers,
                    RoutingSettings settings, XrayTun tun);

  // Builds the document from scratch. A server whose link cannot be read, has
  // no outbound form, or carries a value the core refuses is logged and left
  // out. Throws StateError (in the user's language) when no server is left; nothing
  // else escapes.
  nlohmann::ordered_json build();

  // Tags (profile ids) of the servers that made an outbound, in server order.
  const std::vector<std::string>& builtTags() const { return _builtTags; }

 private:
  friend struct XrayConfigBuilderTestAccess;

  // A rule entry as the core should see it: trimmed; nothing for blanks,
  // comments ("#...") and "ext:" files we never ship.
  static std::optional<std::string> _domainEntry(std::string_view entry);
  // The entries the core should see, as a JSON list.
  static nlohmann::ordered_json _domainList(const std::vector<std::string>& entries);
  const RoutingProfile* _effectiveProfile() const;
  nlohmann::ordered_json _rules(const RoutingProfile* profile,
                                const nlohmann::ordered_json& defaultRoute) const;
  nlohmann::ordered_json _dns(const RoutingProfile* profile) const;

  std::optional<RoutingProfile> _routingProfile;
  std::optional<std::string> _selectedTag;
  std::vector<Profile> _servers;
  RoutingSettings _settings;
  XrayTun _tun;
  std::vector<std::string> _builtTags;
};

}  // namespace zelk
