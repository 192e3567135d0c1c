/*
 * Turns the text of a routing header into a RoutingProfile and writes a profile out as JSON.
 * parseHeader peels the wrappings off in a fixed order (link, "base64:" prefix, Base64) until text
 * starting with "{" is left, then hands the parsed object to fromJson. That reads each field
 * through the small helpers below, which turn missing or null values into defaults or empty
 * results instead of failing. toJson writes its own key spellings, such as "globalProxy" for
 * "GlobalProxy", so its output is not meant to be fed back to fromJson.
 */
#include "core/features/routing/routing_profile.hpp"

#include <nlohmann/json.hpp>

#include "core/utils/base64.hpp"
#include "core/utils/json_read.hpp"
#include "core/utils/link_text.hpp"
#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"

namespace zelk {
namespace {

using linktext::jsonText;
using nlohmann::ordered_json;
using text::asciiLower;
using text::trim;

// Dates beyond this many milliseconds from the epoch are not instants we can
// show (the same bound as JavaScript dates); such a header carries no date.
constexpr int64_t kMaxEpochMs = 8'640'000'000'000'000;

// A null value counts as a missing key, so a publisher's null ends in the same default.
bool isAbsent(const ordered_json& object, const std::string& key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null();
}

// A scalar under its exact key, else under the key in lower case.
std::optional<std::string> scalar(const ordered_json& object, const std::string& key) {
  // The lower-case key is tried only when the exact one is missing or null: {"RouteOrder": null,
  // "routeorder": "direct"} gives "direct". A spelling such as "routeOrder" is not found.
  for (const std::string& k : {key, asciiLower(key)}) {
    if (!isAbsent(object, k)) return jsonText(object.at(k));
  }
  return std::nullopt;
}

// The fallback replaces only a missing or null value; a present one is kept even if its text is
// empty.
std::string scalarOr(const ordered_json& object, const std::string& key, std::string fallback) {
  return scalar(object, key).value_or(std::move(fallback));
}

void addListPiece(std::vector<std::string>& out, std::string_view piece) {
  // Trimming comes first, so an indented "  # note" is dropped as well. A '#' further inside an
  // entry is kept.
  const std::string_view t = trim(piece);
  if (t.empty() || t.front() == '#') return;
  out.emplace_back(t);
}

// A list key holds a JSON array, or one text of entries separated by commas
// and newlines. Comment entries ("#...") and blanks are dropped.
std::vector<std::string> readList(const ordered_json& object, const std::string& key) {
  std::vector<std::string> out;
  if (isAbsent(object, key)) return out;
  const ordered_json& value = object.at(key);
  if (value.is_array()) {
    // Array elements are not split: the element "a,b" stays one entry, while the plain text "a,b"
    // gives two.
    for (const auto& element : value) addListPiece(out, jsonText(element));
    return out;
  }
  const std::string text = jsonText(value);
  size_t start = 0;
  // The bound includes text.size() so that the piece after the last separator is handled too. For
  // "a,b" (size 3) the pieces start at 0 and 2, then start becomes 4 and the loop ends. For "a,"
  // the last piece is empty and addListPiece drops it.
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of("\n,", start), text.size());
    addListPiece(out, std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> readRouteOrder(const std::string& text) {
  std::vector<std::string> order;
  const std::string lower = asciiLower(text);
  for (std::string_view word : linktext::splitWords(lower, "-,")) {
    // Unknown words are skipped and repeated ones kept: "Direct-foo-BLOCK" gives direct, block.
    if (word == "block" || word == "proxy" || word == "direct") order.emplace_back(word);
  }
  // The default order applies only when no word was recognised; a partial order is not filled up
  // with the missing actions.
  if (order.empty()) order = {"block", "proxy", "direct"};
  return order;
}

// "DnsHosts": name -> address. A null value, an empty list and a list whose
// first element is null carry no address, so such members are left out.
std::vector<std::pair<std::string, std::string>> readHosts(const ordered_json& object) {
  std::vector<std::pair<std::string, std::string>> hosts;
  const auto it = object.find("DnsHosts");
  if (it == object.end() || !it->is_object()) return hosts;
  for (const auto& [name, value] : it->items()) {
    if (value.is_null()) continue;
    if (value.is_array()) {
      if (value.empty() || value.front().is_null()) continue;
      hosts.emplace_back(name, jsonText(value.front()));
    } else {
      hosts.emplace_back(name, jsonText(value));
    }
  }
  return hosts;
}

std::optional<DateTime> readLastUpdated(const ordered_json& object) {
  const auto text = scalar(object, "LastUpdated");
  if (!text) return std::nullopt;
  const auto seconds = text::parseInt(trim(*text));
  // The header counts in seconds. Comparing with the bound divided by 1000 before multiplying
  // keeps the product below from overflowing: the largest accepted value, 8640000000000, gives
  // exactly kMaxEpochMs. Zero and negative values mean no date.
  if (!seconds || *seconds < 1 || *seconds > kMaxEpochMs / 1000) return std::nullopt;
  return DateTime::fromMs(*seconds * 1000);
}

std::optional<RoutingDns> readDns(const ordered_json& object, const std::string& prefix) {
  // The prefix "Remote" reads "RemoteDNSIP", then "remotednsip". Missing parts become "", so
  // without an address there is no server at all, even if a domain is given.
  return RoutingDns::fromProfile(scalarOr(object, prefix + "DNSDomain", ""),
                                 scalarOr(object, prefix + "DNSIP", ""),
                                 scalarOr(object, prefix + "DNSType", ""));
}

// "<scheme>://routing/add/<payload>" or ".../onadd/...": the payload as text.
// Nothing when the text is not such a link; "" when its escapes are broken.
std::optional<std::string> routingLinkPayload(std::string_view text) {
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto isSchemeChar = [&](char c) {
    return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  if (text.empty() || !isAlpha(text.front())) return std::nullopt;
  size_t i = 1;
  while (i < text.size() && isSchemeChar(text[i])) ++i;
  // Only a short slice is lowered for the comparison; 32 characters are enough for the longer
  // head, which has 17.
  const std::string lowerRest = asciiLower(text.substr(i, 32));
  size_t payloadStart = 0;
  for (std::string_view head : {"://routing/onadd/", "://routing/add/"}) {
    if (lowerRest.starts_with(head)) payloadStart = i + head.size();
  }
  if (payloadStart == 0 || payloadStart >= text.size()) return std::nullopt;
  // Cut from the original text and not from the lowered slice, because Base64 is case-sensitive.
  const std::string_view payload = text.substr(payloadStart);
  // The payload is one line: a line break anywhere means it is no such link.
  for (std::string_view breaker : {"\n", "\r", "\u2028", "\u2029"}) {
    if (payload.find(breaker) != std::string_view::npos) return std::nullopt;
  }
  try {
    return uri::decodeComponentStrict(payload);
  } catch (const uri::UriFormatError&) {
    // Empty text, unlike nothing, tells parseHeader that the link was recognised, so the link
    // itself is not tried as Base64.
    return std::string();
  }
}

}  // namespace

std::optional<RoutingDns> RoutingDns::fromProfile(std::string_view domain, std::string_view ip,
                                                  std::string_view type) {
  if (ip.empty()) return std::nullopt;
  RoutingDns dns{std::string(ip), std::nullopt};
  // A "doh" type without a domain still gives a server, reached by its plain ip.
  if (asciiLower(type) == "doh" && !domain.empty()) dns.domain = std::string(domain);
  return dns;
}

ordered_json RoutingDns::toJson() const {
  // A default-constructed ordered_json is null, so the "domain" key is written even when there is
  // no domain.
  return ordered_json{{"ip", ip}, {"domain", domain ? ordered_json(*domain) : ordered_json()}};
}

bool RoutingProfile::resolvesForIpRules() const {
  // Only "asis" is excluded, so an empty or unknown strategy counts as resolving.
  return asciiLower(domainStrategy) != "asis";
}

std::optional<RoutingProfile> RoutingProfile::parseHeader(std::string_view text) {
  std::string current(trim(text));
  if (current.empty()) return std::nullopt;
  if (auto payload = routingLinkPayload(current)) current = std::move(*payload);
  // Tested after the link is unwrapped, so a link's payload may carry the prefix too.
  if (asciiLower(std::string_view(current).substr(0, 7)) == "base64:") current.erase(0, 7);
  // Text that does not start with "{" is taken for Base64, so a bare JSON array is never parsed
  // directly.
  if (!current.starts_with("{")) {
    auto decoded = decodeBase64Flexible(current);
    if (!decoded) return std::nullopt;
    current = std::move(*decoded);
  }
  const ordered_json value = jsonread::parseOrDiscarded(current);
  // is_object() is also false for a discarded value, so this one test covers both broken JSON and
  // JSON of another kind.
  if (!value.is_object()) return std::nullopt;
  return fromJson(value);
}

RoutingProfile RoutingProfile::fromJson(const ordered_json& json) {
  // Static because `object` may refer to it: any JSON that is not an object is read as an empty
  // one and gives the defaults.
  static const ordered_json kEmpty = ordered_json::object();
  const ordered_json& object = json.is_object() ? json : kEmpty;
  RoutingProfile p;
  p.name = scalarOr(object, "Name", "Routing");
  p.lastUpdated = readLastUpdated(object);
  const std::string global = asciiLower(scalarOr(object, "GlobalProxy", "true"));
  // A missing value means true, but a present text outside these three, such as "on", means false.
  p.globalProxy = global == "true" || global == "1" || global == "yes";
  p.directSites = readList(object, "DirectSites");
  p.directIp = readList(object, "DirectIp");
  p.proxySites = readList(object, "ProxySites");
  p.proxyIp = readList(object, "ProxyIp");
  p.blockSites = readList(object, "BlockSites");
  p.blockIp = readList(object, "BlockIp");
  p.routeOrder = readRouteOrder(scalarOr(object, "RouteOrder", "block-proxy-direct"));
  p.domainStrategy = scalarOr(object, "DomainStrategy", "AsIs");
  p.remoteDns = readDns(object, "Remote");
  p.domesticDns = readDns(object, "Domestic");
  p.hosts = readHosts(object);
  return p;
}

const RoutingProfile& RoutingProfile::ruDirect() {
  // Built on the first call, which C++ makes thread-safe, and shared by later callers; the
  // reference stays valid until the program exits.
  static const RoutingProfile profile = [] {
    RoutingProfile p;
    p.name = "Рунет напрямую";
    p.globalProxy = true;
    p.directSites = {"geosite:category-ru", "geosite:yandex",  "geosite:vk", "domain:ru",
                     "domain:su",           "domain:xn--p1ai", "domain:by",  "domain:kz"};
    p.directIp = {"geoip:ru"};
    p.routeOrder = {"block", "proxy", "direct"};
    // With this strategy resolvesForIpRules() is true, so the "geoip:ru" rule can also apply to
    // sites requested by domain.
    p.domainStrategy = "IPIfNonMatch";
    p.remoteDns = RoutingDns{"1.1.1.1", std::nullopt};
    p.domesticDns = RoutingDns{"77.88.8.8", std::nullopt};
    return p;
  }();
  return profile;
}

ordered_json RoutingProfile::toJson() const {
  const auto dns = [](const std::optional<RoutingDns>& d) {
    return d ? d->toJson() : ordered_json();
  };
  // Starting from an object makes a profile without hosts write {} and not null. Should a name
  // occur twice in `hosts`, the later address wins here.
  ordered_json hostsJson = ordered_json::object();
  for (const auto& [host, address] : hosts) hostsJson[host] = address;
  return ordered_json{
      {"name", name},
      {"lastUpdated", lastUpdated ? ordered_json(toIsoLocal(*lastUpdated)) : ordered_json()},
      {"globalProxy", globalProxy},
      {"directSites", directSites},
      {"directIp", directIp},
      {"proxySites", proxySites},
      {"proxyIp", proxyIp},
      {"blockSites", blockSites},
      {"blockIp", blockIp},
      {"routeOrder", routeOrder},
      {"domainStrategy", domainStrategy},
      {"remoteDns", dns(remoteDns)},
      {"domesticDns", dns(domesticDns)},
      {"hosts", hostsJson},
  };
}

}  // namespace zelk
