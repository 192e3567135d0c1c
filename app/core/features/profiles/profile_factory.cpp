/*
 * Finds share links in free text and builds a profile from each usable one. fromAllKeys repairs
 * the encoding, lets _scanLinks pick the link lines and hands them to _buildProfile, which
 * determines the protocol and calls _extractEndpoint. That chooses the reader for VMess,
 * Shadowsocks or ordinary URIs, and each reader fills the same _Endpoint. A failure travels up as
 * an empty optional and the link is dropped. The profile's id is computed from the endpoint, so a
 * change in what a reader puts into the parameters or the user id changes the ids.
 */
#include "core/features/profiles/profile_factory.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/l10n/l10n.hpp"
#include "core/utils/base64.hpp"
#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"
#include "core/utils/utf8.hpp"
#include "core/utils/json_read.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

struct SchemePrefix {
  std::string_view prefix;
  ProfileProtocol protocol;
};

// Prefixes are compared exactly, in lower case. None is the start of another, so the order of the
// rows does not matter.
constexpr SchemePrefix kSchemes[] = {
    {"vless://", ProfileProtocol::vless},   {"hysteria2://", ProfileProtocol::hysteria2},
    {"hy2://", ProfileProtocol::hysteria2}, {"trojan://", ProfileProtocol::trojan},
    {"tuic://", ProfileProtocol::tuic},     {"ss://", ProfileProtocol::shadowsocks},
    {"vmess://", ProfileProtocol::vmess},
};

// What one link gives before it becomes a profile: the decoded name and
// query parameters that enter the id, and the endpoint itself.
struct _Endpoint {
  std::optional<std::string> name;  // decoded fragment
  uri::QueryParameters parameters;
  std::string host;
  // -1 stands for a missing port; _buildProfile rejects it along with everything else outside 1 to
  // 65535.
  int64_t port = -1;
  std::optional<std::string> userId;
};

// The private decoder of link payloads: unlike decodeBase64Flexible it keeps
// inner white space, so a payload with a space in it fails.
std::optional<std::string> _decodeBase64Flexible(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::string padded(trimmed);
  base64::pad(padded);
  auto bytes = base64::decodeStrict(padded, true);
  // The bytes are parsed next as JSON or as a URI, so a payload that is not UTF-8 is refused here.
  if (!bytes || !utf8::isValid(*bytes)) return std::nullopt;
  return bytes;
}

// The endpoint of a link read as a URI: its own host, port, user info,
// fragment and query. Nothing when a component is not UTF-8 once decoded.
std::optional<_Endpoint> endpointOfUri(const uri::Uri& u) {
  _Endpoint e;
  if (u.fragment) {
    e.name = uri::decodeComponent(*u.fragment);
    if (!e.name) return std::nullopt;
  }
  if (u.query) {
    auto parameters = uri::queryParameters(*u.query);
    if (!parameters) return std::nullopt;
    e.parameters = std::move(*parameters);
  }
  e.host = u.host;
  e.port = u.port.value_or(-1);
  // userId is still unset: _extractEndpoint fills it from the user info, ssEndpoint from the
  // cipher method.
  return e;
}

// The text form of a JSON value as the VMess payload reads it: texts as they
// are, numbers in decimal, missing and null as "".
std::string jsonText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A port stored as the number 443 and one stored as the text "443" both come out as "443", so
  // the caller parses a single form.
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Null counts as absent, so a null "add" makes _parseVmessEndpoint read "host". An empty "add" is
// present, is used as it is, and leads to a refused link.
bool hasKey(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

std::optional<_Endpoint> _parseVmessEndpoint(std::string_view link) {
  const auto payload = _decodeBase64Flexible(text::trim(link.substr(8)));
  if (!payload || payload->empty()) return std::nullopt;
  const Json json = jsonread::parseOrDiscarded(*payload);
  if (!json.is_object()) return std::nullopt;
  const std::string address = jsonText(json, hasKey(json, "add") ? "add" : "host");
  // Text that is not a number becomes -1 and fails the next check together with zero. The upper
  // limit is left to _buildProfile.
  const int64_t port = text::parseInt(jsonText(json, "port")).value_or(-1);
  if (address.empty() || port <= 0) return std::nullopt;
  const std::string id = jsonText(json, "id");
  const std::string network = hasKey(json, "net")    ? jsonText(json, "net")
                              : hasKey(json, "type") ? jsonText(json, "type")
                                                     : "tcp";
  _Endpoint e;
  // Empty values are left out, so a payload without "sni" and one with an empty "sni" get the same
  // id.
  const auto add = [&e](const char* key, const std::string& value) {
    if (!value.empty()) e.parameters.emplace_back(key, std::vector<std::string>{value});
  };
  add("id", id);
  add("path", jsonText(json, "path"));
  add("type", network);
  add("security", jsonText(json, "tls") == "tls" ? "tls" : "none");
  add("sni", jsonText(json, "sni"));
  // The name stays out of the parameters, so renaming a server does not change its id.
  e.name = jsonText(json, "ps");
  e.host = address;
  e.port = port;
  e.userId = id;
  return e;
}

struct SsCredentials {
  std::optional<std::string> method, password;

  // "method:password", the password keeping any later ":".
  bool split(std::string_view text) {
    const size_t colon = text.find(':');
    // Both members stay untouched on failure, so the caller can try another text with the same
    // object.
    if (colon == std::string_view::npos) return false;
    method = std::string(text.substr(0, colon));
    password = std::string(text.substr(colon + 1));
    return true;
  }
};

// Last step for both Shadowsocks forms. The fragment comes in separately because in the legacy
// form it stands outside the Base64 text and is missing from the decoded URI.
std::optional<_Endpoint> ssEndpoint(const uri::Uri& server, const SsCredentials& credentials,
                                    const std::optional<std::string>& rawFragment) {
  uri::Uri named = server;
  named.fragment = rawFragment;
  // Without the query its parameters do not enter the id; the cipher method is added below in
  // their place.
  named.query.reset();
  auto e = endpointOfUri(named);
  if (!e) return std::nullopt;
  if (credentials.method && !credentials.method->empty()) {
    e->parameters.emplace_back("method", std::vector<std::string>{*credentials.method});
  }
  // split fills both members or neither, so without credentials the user id stays unset. With them
  // it is the method, and the password is not carried into the endpoint.
  e->userId = credentials.method ? credentials.method : credentials.password;
  return e;
}

// Tries the link as a URI first and falls back to the legacy form when that gives no host or no
// positive port. The full link is still kept as rawKey by _buildProfile, whichever form matched.
std::optional<_Endpoint> _parseShadowsocksEndpoint(std::string_view link) {
  const size_t hash = link.find('#');
  const std::optional<std::string> fragment =
      hash == std::string_view::npos ? std::nullopt
                                     : std::optional<std::string>(link.substr(hash + 1));
  SsCredentials credentials;
  // SIP002: credentials (plain or Base64) before "@", then host and port.
  if (const auto u = uri::parse(link)) {
    // User info with a colon, such as "aes-256-gcm:pw", is taken as plain text; without one it is
    // tried as Base64. If neither splits, the endpoint is still accepted without credentials.
    if (!credentials.split(u->userInfo) && !u->userInfo.empty()) {
      if (const auto decoded = _decodeBase64Flexible(u->userInfo)) credentials.split(*decoded);
    }
    if (!u->host.empty() && u->port.value_or(0) > 0) return ssEndpoint(*u, credentials, fragment);
  }
  // Legacy: "method:password@host:port" all in one Base64 text.
  const std::string_view body =
      link.substr(5, hash == std::string_view::npos ? link.npos : hash - 5);
  const auto decoded = _decodeBase64Flexible(body);
  if (!decoded || decoded->empty()) return std::nullopt;
  // The scheme is put back so that the same URI parser can read "method:password@host:port".
  const auto u = uri::parse("ss://" + *decoded);
  if (!u || u->host.empty() || !u->port) return std::nullopt;
  SsCredentials legacy;
  // Credentials found in the first attempt remain when the decoded text has none of its own.
  if (legacy.split(u->userInfo)) credentials = legacy;
  return ssEndpoint(*u, credentials, fragment);
}

std::optional<_Endpoint> _extractEndpoint(std::string_view link, ProfileProtocol protocol) {
  if (protocol == ProfileProtocol::vmess) return _parseVmessEndpoint(link);
  if (protocol == ProfileProtocol::shadowsocks) return _parseShadowsocksEndpoint(link);
  const auto u = uri::parse(link);
  if (!u) return std::nullopt;
  auto e = endpointOfUri(*u);
  // The user info is kept whole, so a "user:password" pair stays one text and enters the id that
  // way.
  if (e && !u->userInfo.empty()) e->userId = u->userInfo;
  return e;
}

// "key=v1,v2&key2=v" with keys in UTF-16 order.
std::string queryPart(uri::QueryParameters parameters) {
  // Sorting makes the id independent of the order in the link: "type=ws&sni=a" and "sni=a&type=ws"
  // both give "sni=a&type=ws". The parameters arrive by value, so the endpoint's own list is not
  // reordered.
  std::sort(parameters.begin(), parameters.end(),
            [](const auto& a, const auto& b) { return text::lessByUtf16(a.first, b.first); });
  std::string out;
  for (const auto& [key, values] : parameters) {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      out += values[i];
    }
  }
  return out;
}

// Every character outside A-Z a-z 0-9 _ - becomes one "-", per code point.
std::string idSafe(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t kept = 0;  // start of the run of allowed bytes not yet copied
  for (size_t pos = 0; pos < raw.size();) {
    const char c = raw[pos];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (allowed) {
      ++pos;
      continue;
    }
    out.append(raw.substr(kept, pos - kept));
    // Steps over all bytes of the character, so the two bytes of "é" give one "-". Neighbouring
    // replacements are not merged: "a.b:é" becomes "a-b--".
    text::nextCodePoint(raw, pos);
    out += '-';
    kept = pos;
  }
  // Copies the final run of allowed bytes, which is empty when the text ends in a replaced
  // character.
  out.append(raw.substr(kept));
  return out;
}

// A quick test before decoding: at least one character of the standard or URL-safe alphabet, then
// nothing but "=" up to the end. "QUJD" passes, while "=" and "a=b" fail.
bool isBase64Body(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '_' || c == '-';
    if (!ok) break;
    ++i;
  }
  if (i == 0) return false;
  while (i < s.size() && s[i] == '=') ++i;
  return i == s.size();
}

}  // namespace

std::optional<ProfileProtocol> ProfileFactory::_protocolFromLink(std::string_view link) {
  for (const auto& [prefix, protocol] : kSchemes) {
    if (link.starts_with(prefix)) return protocol;
  }
  return std::nullopt;
}

// The returned views point into the given text, so its buffer must outlive them.
std::vector<std::string_view> ProfileFactory::_scanLinks(std::string_view text) {
  std::vector<std::string_view> links;
  size_t start = 0;
  // start may equal size(), as after a final line break; that gives one empty line, which matches
  // no scheme. When no further break is found, end + 1 passes size() and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text::trim(text.substr(start, end - start));
    if (_protocolFromLink(line)) links.push_back(line);
    start = end + 1;
  }
  return links;
}

std::optional<std::string> ProfileFactory::_tryDecodeBase64(std::string_view text) {
  // An encoded body may be wrapped over several lines, so white space is removed before the length
  // and alphabet are checked, and padding is added last.
  std::string compact = text::removeWhiteSpace(text);
  if (compact.size() < 8 || !isBase64Body(compact)) return std::nullopt;
  base64::pad(compact);
  auto bytes = base64::decodeStrict(compact, true);
  if (!bytes || !utf8::isValid(*bytes)) return std::nullopt;
  return bytes;
}

// Takes the display fields from the endpoint and the expiry and subscription from the origin. An
// absent or empty link name gets the default name, and serverName starts as a copy of the result.
std::optional<Profile> ProfileFactory::_buildProfile(std::string_view link,
                                                     const ProfileOrigin& origin) {
  const auto protocol = _protocolFromLink(link);
  if (!protocol) return std::nullopt;
  const auto endpoint = _extractEndpoint(link, *protocol);
  // A port the core cannot use makes the link unusable here already, not
  // only when a connect builds it.
  if (!endpoint || endpoint->host.empty() || endpoint->port <= 0 || endpoint->port > 65535)
    return std::nullopt;

  Profile p;
  p.name =
      endpoint->name && !endpoint->name->empty() ? *endpoint->name : L10n::s().profileNewDefault;
  p.protocol = *protocol;
  p.host = endpoint->host;
  p.port = endpoint->port;
  p.userId = endpoint->userId;
  p.tlsEnabled = true;
  p.rawKey = std::string(link);
  p.expiresAt = origin.expiresAt;
  p.subscriptionId = origin.subscriptionId;
  p.subscriptionUrl = origin.subscriptionUrl;
  p.serverName = p.name;
  p.id = idSafe(origin.subscriptionId.value_or("k") + "-" + profileProtocolName(*protocol) + "-" +
                p.host + "-" + std::to_string(p.port) + "-" + p.userId.value_or("") + "-" +
                queryPart(endpoint->parameters));
  return p;
}

// Plain links come first: Base64 is tried when no line of the text is a link, and the decoded text
// is scanned without a second round of decoding.
std::vector<Profile> ProfileFactory::fromAllKeys(std::string_view text,
                                                 const ProfileOrigin& origin) {
  // Stray bytes read as U+FFFD, as in any text the program shows or stores.
  const std::string valid = utf8::isValid(text) ? std::string() : utf8::makeValid(text);
  const std::string_view body = text::trim(valid.empty() ? text : std::string_view(valid));

  std::vector<std::string_view> links = _scanLinks(body);
  // Declared outside the branch because links may hold views into it until the profiles are built.
  // The same holds for valid above.
  std::optional<std::string> decoded;
  if (links.empty()) {
    decoded = _tryDecodeBase64(body);
    if (decoded) links = _scanLinks(*decoded);
  }
  std::vector<Profile> profiles;
  profiles.reserve(links.size());
  for (const auto link : links) {
    if (auto p = _buildProfile(link, origin)) profiles.push_back(std::move(*p));
  }
  return profiles;
}

std::vector<Profile> ProfileFactory::withoutDuplicateIds(std::vector<Profile> profiles) {
  std::unordered_set<std::string> seen;
  std::vector<Profile> unique;
  unique.reserve(profiles.size());
  for (auto& p : profiles) {
    // The set stores its own copy of the id before the profile is moved away. The first profile of
    // an id wins.
    if (seen.insert(p.id).second) unique.push_back(std::move(p));
  }
  return unique;
}

}  // namespace zelk
