/*
 * Turns the servers, the routing choice and the TUN description into one JSON document. The
 * servers' links become outbounds first, and the tags of those that succeed are collected in
 * _builtTags. Probe inbounds, routing rules, balancer and observatory are all derived from that
 * list, so it must be complete before any of them is written. A probe and its rule find each other
 * by position in the list, other references go by tag. With a single server the balancer, the
 * observatory and the API are left out, and rules name the server directly.
 */
#include "core/services/xray/xray_config_builder.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/l10n/l10n.hpp"
#include "core/services/xray/helper_interface.hpp"
#include "core/services/xray/json_build.hpp"
#include "core/services/xray/xray_compat.hpp"
#include "core/services/xray/xray_outbound.hpp"
#include "core/utils/build_settings.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/link_text.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/text.hpp"

namespace zelk {
namespace {

using jsonbuild::list;
using jsonbuild::object;
using nlohmann::ordered_json;

std::string serverLine(const Profile& server, std::string_view what) {
  return "Сервер «" + server.name + "» " + std::string(what);
}

// Appends the one key of `target` ({"outboundTag": ...} or {"balancerTag": ...}).
ordered_json withTarget(ordered_json rule, const ordered_json& target) {
  // Copying whatever key the target holds lets one rule builder serve both a fixed outbound and
  // the balancer.
  for (const auto& [key, value] : target.items()) rule[key] = value;
  return rule;
}

ordered_json outboundTarget(const std::string& tag) {
  return ordered_json{{"outboundTag", tag}};
}

// A list of nothing but blanks comes back empty, and _rules then writes no rule for it.
ordered_json ipList(const std::vector<std::string>& entries) {
  ordered_json list = ordered_json::array();
  for (const auto& entry : entries) {
    if (!text::trim(entry).empty()) list.push_back(entry);
  }
  return list;
}

// Every socket the core opens carries our mark, whether or not the kill
// switch is on: turning it on then never cuts a running core.
void markSockets(ordered_json& outbounds) {
  // operator[] creates the missing levels, so "block" and "dns-out" get a sockopt as well, while
  // options already set, such as the domainStrategy of "direct", stay.
  for (ordered_json& outbound : outbounds) {
    outbound["streamSettings"]["sockopt"]["mark"] = helper::kCoreSocketMark;
  }
}

}  // namespace

XrayConfigBuilder::XrayConfigBuilder(std::optional<RoutingProfile> routingProfile,
                                     std::optional<std::string> selectedTag,
                                     std::vector<Profile> servers, RoutingSettings settings,
                                     XrayTun tun)
    : _routingProfile(std::move(routingProfile)),
      _selectedTag(std::move(selectedTag)),
      _servers(std::move(servers)),
      _settings(std::move(settings)),
      _tun(std::move(tun)) {}

std::optional<std::string> XrayConfigBuilder::_domainEntry(std::string_view entry) {
  const std::string_view trimmed = text::trim(entry);
  if (trimmed.empty() || trimmed.starts_with("#")) return std::nullopt;
  // The prefix counts in any case. substr takes what there is when the entry is shorter than four
  // characters.
  if (text::asciiLower(trimmed.substr(0, 4)) == "ext:") return std::nullopt;
  return std::string(trimmed);
}

// Both _rules and _dns filter through here, so they agree on which entries count.
ordered_json XrayConfigBuilder::_domainList(const std::vector<std::string>& entries) {
  ordered_json list = ordered_json::array();
  for (const auto& entry : entries) {
    if (auto kept = _domainEntry(entry)) list.push_back(std::move(*kept));
  }
  return list;
}

// The ruDirect mode overrides the user's profile. Null means no profile at all: the default route
// then takes whatever no other rule matched, and DNS uses its built-in server. The pointer is
// borrowed, not owned by the caller.
const RoutingProfile* XrayConfigBuilder::_effectiveProfile() const {
  if (_settings.mode == RoutingMode::ruDirect) return &RoutingProfile::ruDirect();
  return _routingProfile ? &*_routingProfile : nullptr;
}

ordered_json XrayConfigBuilder::build() {
  // Without this a second build() would list every tag twice.
  _builtTags.clear();
  ordered_json outbounds = ordered_json::array();
  std::unordered_set<std::string> seen;
  for (const Profile& server : _servers) {
    if (server.rawKey.empty()) continue;
    std::optional<ordered_json> outbound;
    try {
      // Two kinds of failure: an exception for a link that cannot be read, an empty result for one
      // with no outbound form. Either costs only this server.
      outbound = XrayOutbound::fromLink(server.rawKey, server.id);
    } catch (const std::exception& e) {
      logVpnError(serverLine(server, "не разобран"), e);
      continue;
    }
    if (!outbound) {
      logVpnInfo(serverLine(server, "пропущен: протокол не поддерживается Xray"));
      continue;
    }
    // The VPN log keeps its fixed Russian lines whatever the window's language.
    if (auto reason = XrayCompat::rejection(*outbound, lookupAppLocalizations("ru"))) {
      logVpnInfo(serverLine(server, "пропущен: " + *reason));
      continue;
    }
    // Two outbounds with one tag stop the core; the id itself is not logged
    // because it carries the server's user id.
    if (!seen.insert(server.id).second) {
      logVpnInfo(serverLine(server, "пропущен: такой же сервер уже есть"));
      continue;
    }
    outbounds.push_back(std::move(*outbound));
    _builtTags.push_back(server.id);
  }
  if (_builtTags.empty()) throw StateError(L10n::s().xrayNothingBuilt);

  // A selected server that was left out counts as no selection; the first built one then becomes
  // the fallback.
  const bool pinned = _selectedTag && seen.count(*_selectedTag) > 0;
  const bool balanced = _builtTags.size() >= 2;
  const std::string fallbackTag = pinned ? *_selectedTag : _builtTags.front();
  if (pinned) {
    // The search cannot fail, as the tag is in `seen`, provided that an outbound's tag is the id
    // handed to fromLink.
    const auto it = std::find_if(outbounds.begin(), outbounds.end(), [&](const ordered_json& o) {
      return o.at("tag") == *_selectedTag;
    });
    // Moves the selected server to the front and keeps the order of the rest: with C selected, A B
    // C becomes C A B. The core uses the first outbound when no rule applies. _builtTags is not
    // rotated, so probe numbers do not depend on the selection.
    std::rotate(outbounds.begin(), it, it + 1);
  }
  outbounds.push_back({{"tag", "direct"},
                       {"protocol", "freedom"},
                       {"streamSettings", {{"sockopt", {{"domainStrategy", "UseIPv4"}}}}}});
  outbounds.push_back({{"tag", "block"}, {"protocol", "blackhole"}});
  outbounds.push_back({{"tag", "dns-out"}, {"protocol", "dns"}});
  // Must follow the last push_back, or a later outbound would go without the mark.
  markSockets(outbounds);

  const RoutingProfile* profile = _effectiveProfile();
  // With one server no balancer "auto" is written, so rules must name the outbound itself.
  const ordered_json defaultRoute =
      balanced ? ordered_json{{"balancerTag", "auto"}} : outboundTarget(fallbackTag);

  ordered_json inbounds = ordered_json::array();
  ordered_json tun = _tun.inbound();
  // Traffic from the tunnel arrives with bare addresses; sniffing recovers the host name that
  // domain rules need. With routeOnly the name serves routing alone and the destination stays as
  // it was.
  tun["sniffing"] = {
      {"enabled", true}, {"destOverride", {"http", "tls", "quic"}}, {"routeOnly", true}};
  inbounds.push_back(std::move(tun));
  for (size_t i = 0; i < _builtTags.size(); ++i) {
    // One loopback proxy per server: index 0 listens on 10900, index 2 on 10902. The desktop
    // engine later puts free ports in their place.
    inbounds.push_back(object("tag", "probe-" + std::to_string(i), "listen", "127.0.0.1", "port",
                              kProbePortBase + static_cast<int>(i), "protocol", "http"));
  }

  // IPIfNonMatch resolves a name only after no rule matched it, then tries the rules again with
  // its address. AsIs never resolves for routing.
  ordered_json routing = object<1>(
      "domainStrategy", profile && profile->resolvesForIpRules() ? "IPIfNonMatch" : "AsIs", "rules",
      _rules(profile, defaultRoute));
  if (balanced) {
    routing["balancers"] = ordered_json::array({{{"tag", "auto"},
                                                 {"selector", _builtTags},
                                                 {"strategy", {{"type", "leastPing"}}},
                                                 {"fallbackTag", fallbackTag}}});
  }

  ordered_json config = object<5>("log", object("loglevel", kLogLevel), "dns", _dns(profile),
                                  "inbounds", std::move(inbounds), "outbounds",
                                  std::move(outbounds), "routing", std::move(routing));
  if (balanced) {
    // leastPing chooses by these measurements, so the observatory watches the same tags the
    // balancer selects from.
    config["observatory"] = {{"subjectSelector", _builtTags},
                             {"probeURL", settings::checkUrl()},
                             {"probeInterval", "3m"},
                             {"enableConcurrency", true}};
    // The API lets the engine redirect the balancer without a restart. The engine takes a document
    // without it to mean that switching needs a new core.
    config["api"] = {{"tag", "api"},
                     {"listen", "127.0.0.1:" + std::to_string(kApiPort)},
                     {"services", ordered_json::array({"RoutingService"})}};
  }
  // The empty object is what turns the counters on, and the policy below makes them count per
  // inbound. The engine reads the "tun-in" figures through the metrics address.
  config["stats"] = ordered_json::object();
  config["policy"] = {{"system", {{"statsInboundUplink", true}, {"statsInboundDownlink", true}}}};
  config["metrics"] = {{"listen", "127.0.0.1:" + std::to_string(kMetricsPort)}};
  return config;
}

// The first matching rule wins, so the order here is the behaviour: probes, DNS, the user's
// switches, the profile's groups and finally the rule for everything left.
ordered_json XrayConfigBuilder::_rules(const RoutingProfile* profile,
                                       const ordered_json& defaultRoute) const {
  ordered_json rules = ordered_json::array();
  // Probes come first so that a blocking or direct rule further down cannot divert a measurement
  // from its server.
  for (size_t i = 0; i < _builtTags.size(); ++i) {
    rules.push_back(
        object("inboundTag", list("probe-" + std::to_string(i)), "outboundTag", _builtTags[i]));
  }
  // Ahead of the LAN rule, or a query to a resolver with a private address would leave directly
  // instead of reaching the core's DNS.
  rules.push_back({{"inboundTag", ordered_json::array({"tun-in"})},
                   {"port", "53"},
                   {"outboundTag", "dns-out"}});
  // The domestic resolver is contacted outside the tunnel even when everything else goes through
  // the proxy.
  if (profile && profile->domesticDns && !profile->domesticDns->ip.empty()) {
    rules.push_back(
        {{"ip", ordered_json::array({profile->domesticDns->ip})}, {"outboundTag", "direct"}});
  }
  // Browsers fall back to TCP when QUIC fails. Standing before the profile's groups, this holds
  // for their sites too.
  if (_settings.blockQuic)
    rules.push_back({{"network", "udp"}, {"port", "443"}, {"outboundTag", "block"}});
  if (_settings.bypassLan) {
    rules.push_back({{"ip", ordered_json::array({"geoip:private"})}, {"outboundTag", "direct"}});
    rules.push_back(
        {{"domain", {"domain:local", "domain:lan", "domain:home.arpa", "full:localhost"}},
         {"outboundTag", "direct"}});
  }
  if (_settings.blockAds) {
    rules.push_back(
        {{"domain", ordered_json::array({"geosite:category-ads-all"})}, {"outboundTag", "block"}});
  }
  if (profile) {
    // The profile decides which group is matched first. A name other than "block" or "proxy" is
    // treated as direct.
    for (const std::string& group : profile->routeOrder) {
      const bool block = group == "block", proxy = group == "proxy";
      const ordered_json target = block   ? outboundTarget("block")
                                  : proxy ? defaultRoute
                                          : outboundTarget("direct");
      const auto& sites = block   ? profile->blockSites
                          : proxy ? profile->proxySites
                                  : profile->directSites;
      const auto& ips = block ? profile->blockIp : proxy ? profile->proxyIp : profile->directIp;
      if (ordered_json domains = _domainList(sites); !domains.empty()) {
        rules.push_back(withTarget({{"domain", std::move(domains)}}, target));
      }
      // Addresses get a rule of their own because the conditions within one rule must all match;
      // together with the domains they would narrow each other.
      if (ordered_json list = ipList(ips); !list.empty()) {
        rules.push_back(withTarget({{"ip", std::move(list)}}, target));
      }
    }
  }
  // Catches all that is left: the default route without a profile or with globalProxy, otherwise
  // direct.
  const bool viaProxy = !profile || profile->globalProxy;
  rules.push_back(
      withTarget({{"network", "tcp,udp"}}, viaProxy ? defaultRoute : outboundTarget("direct")));
  return rules;
}

// The remote server is listed first and answers in general; the domestic one is added only for the
// profile's direct sites.
ordered_json XrayConfigBuilder::_dns(const RoutingProfile* profile) const {
  std::string remote = "1.1.1.1";
  if (profile && profile->remoteDns) {
    remote = profile->remoteDns->isDoh() ? *profile->remoteDns->domain : profile->remoteDns->ip;
  }
  ordered_json servers = ordered_json::array({remote});
  if (profile && profile->domesticDns) {
    ordered_json domains = ordered_json::array();
    for (auto& entry : _domainList(profile->directSites)) {
      // A "geoip:" entry describes addresses and cannot match a name being looked up.
      if (!entry.get_ref<const std::string&>().starts_with("geoip:")) domains.push_back(entry);
    }
    // Without names the domestic server would have no restriction and take part in every lookup,
    // so it is left out. skipFallback likewise keeps it from being asked about names outside its
    // list.
    if (!domains.empty()) {
      const RoutingDns& domestic = *profile->domesticDns;
      servers.push_back({{"address", domestic.isDoh() ? *domestic.domain : domestic.ip},
                         {"domains", std::move(domains)},
                         {"skipFallback", true}});
    }
  }
  ordered_json dns{{"servers", std::move(servers)}};
  if (profile && !profile->hosts.empty()) {
    ordered_json hosts = ordered_json::object();
    for (const auto& [host, address] : profile->hosts) hosts[host] = address;
    dns["hosts"] = std::move(hosts);
  }
  // Only IPv4 addresses are asked for, in line with the UseIPv4 strategy of the "direct" outbound.
  dns["queryStrategy"] = "UseIPv4";
  return dns;
}

}  // namespace zelk
