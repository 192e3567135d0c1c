/*
 * Chooses a replacement profile from the measured candidates. pickFallback drops the current
 * profile and those without a latency of 0 or more, then prefers the current host, ordered by
 * transportRank and latency, and otherwise goes by latency alone. transportRank reads the protocol
 * and, for VLESS, has isXhttp look into the profile's raw key.
 */
#include "core/services/auto_fallback.hpp"

#include <algorithm>
#include <iterator>

#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"

namespace zelk {
namespace {

bool isXhttp(const Profile& profile) {
  const auto parsed = uri::parse(profile.rawKey);
  // A key that does not parse, or has no query or type, counts as not XHTTP, so a VLESS profile
  // with it gets rank 0.
  if (!parsed || !parsed->query) return false;
  const auto params = uri::queryParameters(*parsed->query);
  if (!params) return false;
  const std::string* type = uri::firstValue(*params, "type");
  if (type == nullptr) return false;
  const std::string lower = text::asciiLower(*type);
  return lower == "xhttp" || lower == "splithttp";
}

}  // namespace

int transportRank(const Profile& profile) {
  switch (profile.protocol) {
    case ProfileProtocol::vless: return isXhttp(profile) ? 1 : 0;
    case ProfileProtocol::hysteria2: return 2;
    default: return 3;
  }
}

std::optional<Profile> pickFallback(const Profile& current, const std::vector<Profile>& candidates,
                                    const std::map<std::string, int>& latencies) {
  // Points into candidates, which outlives this call; the winner is copied on return.
  struct Alive {
    const Profile* profile;
    int latency;
  };
  std::vector<Alive> alive;
  for (const Profile& candidate : candidates) {
    if (candidate.id == current.id) continue;
    const auto it = latencies.find(candidate.id);
    if (it != latencies.end() && it->second >= 0) alive.push_back({&candidate, it->second});
  }
  if (alive.empty()) return std::nullopt;

  std::vector<Alive> sameHost;
  std::copy_if(alive.begin(), alive.end(), std::back_inserter(sameHost),
               [&](const Alive& a) { return a.profile->host == current.host; });
  if (!sameHost.empty()) {
    std::stable_sort(sameHost.begin(), sameHost.end(), [](const Alive& a, const Alive& b) {
      const int ra = transportRank(*a.profile), rb = transportRank(*b.profile);
      // Rank decides before speed: rank 0 at 90 ms beats rank 1 at 20 ms, and latency only splits
      // equal ranks.
      return ra != rb ? ra < rb : a.latency < b.latency;
    });
    return *sameHost.front().profile;
  }
  std::stable_sort(alive.begin(), alive.end(),
                   [](const Alive& a, const Alive& b) { return a.latency < b.latency; });
  return *alive.front().profile;
}

}  // namespace zelk
