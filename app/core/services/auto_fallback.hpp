#pragma once
// The replacement for a pinned server that stopped answering: another server
// on the same host when one is alive (the most robust transport first), else
// the fastest alive server anywhere. Pure functions.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/features/profiles/profile.hpp"

namespace zelk {

// 0 VLESS over anything but XHTTP, 1 VLESS over XHTTP, 2 Hysteria2, 3 the rest.
int transportRank(const Profile& profile);

// `latencies`: id -> milliseconds; negative = no answer, missing = not measured.
std::optional<Profile> pickFallback(const Profile& current, const std::vector<Profile>& candidates,
                                    const std::map<std::string, int>& latencies);

}  // namespace zelk
