#pragma once
// What the VPN service runs: the servers, the pinned one (or automatic
// choice), the subscription's routing profile and the user's routing choices.
// Immutable; a copy with another pinned server is made with copyWith.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/features/profiles/profile.hpp"
#include "core/features/routing/routing_profile.hpp"
#include "core/features/routing/routing_settings.hpp"

namespace zelk {

struct VpnSession {
  std::vector<Profile> servers;            // in display order
  std::optional<std::string> selectedTag;  // a server's id; none = automatic choice
  std::optional<RoutingProfile> routingProfile;
  RoutingSettings routing;
  // A second session for a separately chosen profile; the desktop does not run it.
  std::shared_ptr<const VpnSession> mobileSession;

  // The servers' ids.
  std::set<std::string> tags() const;

  // A copy with only `selectedTag` replaced: leaving the argument out keeps it,
  // an explicit std::optional<std::string>{} clears it.
  VpnSession copyWith(std::optional<std::optional<std::string>> selectedTag = std::nullopt) const;
};

}  // namespace zelk
