#pragma once
// Rule sets that subscription servers deliver in their "routing" header, and
// the one built-in set of the "Russian sites direct" mode. Immutable values;
// entries are kept as the publisher wrote them (geosite:, domain:, CIDR ...).
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/date_time.hpp"

namespace zelk {

// One DNS server of a profile.
struct RoutingDns {
  std::string ip;                     // never empty
  std::optional<std::string> domain;  // the DNS-over-HTTPS address, when the profile says DoH

  bool isDoh() const { return domain && !domain->empty(); }

  // Nothing for an empty ip; `domain` is kept only for the type "doh" (any case).
  static std::optional<RoutingDns> fromProfile(std::string_view domain, std::string_view ip,
                                               std::string_view type);

  // {"ip": ..., "domain": ... or null}
  nlohmann::ordered_json toJson() const;

  bool operator==(const RoutingDns&) const = default;
};

struct RoutingProfile {
  std::string name = "Routing";
  std::optional<DateTime> lastUpdated;
  bool globalProxy = true;  // false: traffic that no rule matches goes direct
  std::vector<std::string> directSites;
  std::vector<std::string> directIp;
  std::vector<std::string> proxySites;
  std::vector<std::string> proxyIp;
  std::vector<std::string> blockSites;
  std::vector<std::string> blockIp;
  std::vector<std::string> routeOrder = {"block", "proxy", "direct"};  // duplicates allowed
  std::string domainStrategy = "AsIs";                                 // verbatim
  std::optional<RoutingDns> remoteDns;
  std::optional<RoutingDns> domesticDns;
  std::vector<std::pair<std::string, std::string>> hosts;  // in the publisher's order

  // Whether IP rules see resolved domains: any strategy but "AsIs" (any case).
  bool resolvesForIpRules() const;

  // A routing header value (JSON, Base64 of JSON with or without "base64:",
  // or an "<scheme>://routing/add/<payload>" link) as a profile; nothing for
  // anything else. Never throws.
  static std::optional<RoutingProfile> parseHeader(std::string_view text);

  // Reads the publisher's keys; tolerant of every shape of JSON.
  static RoutingProfile fromJson(const nlohmann::ordered_json& object);

  // The built-in "Рунет напрямую" profile.
  static const RoutingProfile& ruDirect();

  // The fields in order; the date as local ISO-8601, absent values as null.
  nlohmann::ordered_json toJson() const;

  bool operator==(const RoutingProfile&) const = default;
};

}  // namespace zelk
