/*
 * Collects the servers' distinct ids and makes session copies whose pin is kept, replaced or
 * cleared, leaving the original untouched.
 */
#include "core/services/vpn_session.hpp"

namespace zelk {

std::set<std::string> VpnSession::tags() const {
  std::set<std::string> ids;
  for (const auto& server : servers) ids.insert(server.id);
  return ids;
}

VpnSession VpnSession::copyWith(std::optional<std::optional<std::string>> newSelectedTag) const {
  VpnSession copy = *this;
  if (newSelectedTag) copy.selectedTag = std::move(*newSelectedTag);
  return copy;
}

}  // namespace zelk
