/*
 * Turns share links into JSON outbounds for the core, and can later replace the host names in such
 * outbounds with looked-up IP addresses. fromLink() makes the text valid UTF-8 and hands it to one
 * reader by its prefix; the VLESS, VMess and Trojan readers all end in streamSettings(), which
 * works from link parameters, so VMess first rewrites its JSON fields as such parameters.
 * pinAddresses() is a separate, later pass over an array of outbounds: _serverEntry() picks those
 * whose server name does not depend on the address, and pinHost() edits them in place after one
 * lookup per host. Apart from the caller's JSON, no state is shared between calls.
 */
#include "core/services/xray/xray_outbound.hpp"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "core/async/combinators.hpp"
#include "core/services/xray/json_build.hpp"
#include "core/utils/base64.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"
#include "core/utils/json_read.hpp"

namespace zelk {
namespace {

using jsonbuild::list;
using jsonbuild::object;
using linktext::decodeLenient;
using linktext::firstPresent;
using linktext::LinkParams;
using linktext::param;
using nlohmann::ordered_json;
using text::asciiLower;

constexpr int64_t kDefaultPort = 443;

// The fallback is used only when param() returns nothing. Callers that must also replace an empty
// value test for it themselves, as streamSettings() does with "fp".
std::string paramOr(const LinkParams& params, std::string_view key, std::string fallback = "") {
  return param(params, key).value_or(std::move(fallback));
}

// "h2,h3" -> ["h2", "h3"]. Empty names are dropped: the TLS stack refuses
// an empty protocol name when it dials, so such a server could never connect.
ordered_json alpnList(std::string_view text) {
  // For "h2,,h3" the cuts are 0-2, 3-3 and 4-6: the middle one is empty and skipped, giving ["h2",
  // "h3"]. The last cut ends at text.size(), so start then passes it and the loop ends; an empty
  // text gives an empty array.
  ordered_json list = ordered_json::array();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    if (end > start) list.push_back(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
  return list;
}

// The certificate pins and names that replace the core's old "allowInsecure".
void addPeerVerification(ordered_json& tls, const std::string& pins, const std::string& names) {
  if (!pins.empty()) tls["pinnedPeerCertSha256"] = pins;
  if (!names.empty()) tls["verifyPeerCertByName"] = names;
}

// Arrays, numbers and text that does not parse all count as absent, so a broken parameter drops
// out instead of failing the whole link.
std::optional<ordered_json> jsonObject(const std::string& text) {
  if (text.empty()) return std::nullopt;
  ordered_json value = jsonread::parseOrDiscarded(text);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// Returns JSON null, not an empty object, when the network needs no settings or is not known here;
// streamSettings() then writes no settings key at all. An empty object is still written, for
// example for "ws" without path and host.
ordered_json transportSettings(const std::string& network, const LinkParams& params) {
  const std::string path = paramOr(params, "path");
  const std::string host = paramOr(params, "host");
  ordered_json settings = ordered_json::object();
  if (network == "ws" || network == "httpupgrade") {
    if (!path.empty()) settings["path"] = path;
    if (!host.empty()) settings["host"] = host;
  } else if (network == "grpc") {
    // The name is written even when empty. "path" is the last resort, used only when neither
    // spelling of the service name is present.
    settings["serviceName"] =
        param(params, "serviceName").value_or(param(params, "service_name").value_or(path));
    const std::string authority = paramOr(params, "authority");
    if (!authority.empty()) settings["authority"] = authority;
    if (paramOr(params, "mode") == "multi") settings["multiMode"] = true;
  } else if (network == "xhttp") {
    settings["path"] = path.empty() ? "/" : path;
    if (!host.empty()) settings["host"] = host;
    const std::string mode = paramOr(params, "mode");
    if (!mode.empty()) settings["mode"] = mode;
    if (auto extra = jsonObject(paramOr(params, "extra"))) settings["extra"] = std::move(*extra);
  } else if (network == "raw") {
    // A raw connection without the HTTP disguise has nothing to configure, so even a given path or
    // host is ignored.
    if (paramOr(params, "headerType") != "http") return nullptr;
    ordered_json request = ordered_json::object();
    // In the disguised request the path and the Host header are lists, unlike the plain strings of
    // the other transports.
    if (!path.empty()) request["path"] = ordered_json::array({path});
    if (!host.empty()) request["headers"] = {{"Host", ordered_json::array({host})}};
    settings = {{"header", {{"type", "http"}, {"request", std::move(request)}}}};
  } else {
    return nullptr;
  }
  return settings;
}

// Must name the same networks as transportSettings(). The last return serves "raw" alone, because
// unknown networks got null there and never reach this call.
const char* transportKey(const std::string& network) {
  if (network == "ws") return "wsSettings";
  if (network == "httpupgrade") return "httpupgradeSettings";
  if (network == "grpc") return "grpcSettings";
  if (network == "xhttp") return "xhttpSettings";
  return "rawSettings";
}

// For link forms where the port may be left out. Shadowsocks and VMess do not use it: they refuse
// a server without a port.
int64_t portOr443(const linktext::LinkUri& uri) {
  return uri.port.value_or(kDefaultPort);
}

// "streamSettings" of VLESS, VMess and Trojan: network, security and the
// transport's own settings.
ordered_json streamSettings(const LinkParams& params, const std::string& host) {
  // Older transport names are folded into current ones before any settings are built, since
  // transportSettings() and transportKey() know only the new names. So "type=H2&path=/a" becomes
  // network "xhttp" with path "/a" in "xhttpSettings".
  std::string network = asciiLower(paramOr(params, "type", "tcp"));
  if (network == "tcp") network = "raw";
  if (network == "splithttp" || network == "http" || network == "h2") network = "xhttp";
  ordered_json stream = object<3>("network", network);

  const std::string security = asciiLower(paramOr(params, "security", "none"));
  const std::string sni = firstPresent(params, {"sni", "peer"});
  const std::string fp = paramOr(params, "fp");
  if (security == "reality") {
    // Without "sni" the server name stays empty here, with no fallback to the host as in TLS;
    // keepRealityServerName() fills it in if the address is later pinned. The fingerprint is
    // always written, while TLS writes it only when the link gives one.
    ordered_json reality =
        object<2>("serverName", sni, "fingerprint", fp.empty() ? "chrome" : fp, "publicKey",
                  paramOr(params, "pbk"), "shortId", paramOr(params, "sid"));
    if (const std::string spx = paramOr(params, "spx"); !spx.empty()) reality["spiderX"] = spx;
    if (const std::string pqv = paramOr(params, "pqv"); !pqv.empty())
      reality["mldsa65Verify"] = pqv;
    stream["security"] = "reality";
    stream["realitySettings"] = std::move(reality);
  } else if (security == "tls") {
    // `host` is the server's dial address, not the "host" parameter, which belongs to the
    // transport.
    ordered_json tls = object<4>("serverName", sni.empty() ? host : sni);
    if (!fp.empty()) tls["fingerprint"] = fp;
    if (ordered_json alpn = alpnList(paramOr(params, "alpn")); !alpn.empty()) tls["alpn"] = alpn;
    addPeerVerification(tls, paramOr(params, "pcs"), paramOr(params, "vcn"));
    stream["security"] = "tls";
    stream["tlsSettings"] = std::move(tls);
  }

  ordered_json transport = transportSettings(network, params);
  if (!transport.is_null()) stream[transportKey(network)] = std::move(transport);
  return stream;
}

// Hysteria2's "finalmask": the "fm" JSON object, else a Salamander mask from
// "obfs"/"obfs-password", else nothing.
std::optional<ordered_json> finalmaskFromLink(const LinkParams& params) {
  // "fm" wins over "obfs" when both are present, but an "fm" that is not a JSON object falls
  // through to the "obfs" pair.
  if (auto mask = jsonObject(paramOr(params, "fm"))) return mask;
  const std::string password = paramOr(params, "obfs-password");
  if (paramOr(params, "obfs") != "salamander" || password.empty()) return std::nullopt;
  return ordered_json{{"udp", ordered_json::array({{{"type", "salamander"},
                                                    {"settings", {{"password", password}}}}})}};
}

ordered_json vless(std::string_view link, const std::string& tag) {
  const auto uri = linktext::parseLinkUri(link);
  const LinkParams params = linktext::readQuery(uri.query);
  const std::string encryption = paramOr(params, "encryption");
  // The encryption is written out as "none" both when the parameter is absent and when it is
  // empty.
  ordered_json user = object<1>("id", decodeLenient(uri.userInfo, false), "encryption",
                                encryption.empty() ? "none" : encryption);
  const std::string flow = paramOr(params, "flow");
  if (!flow.empty()) user["flow"] = flow;
  ordered_json server =
      object("address", uri.host, "port", portOr443(uri), "users", list(std::move(user)));
  return object("tag", tag, "protocol", "vless", "settings",
                object("vnext", list(std::move(server))), "streamSettings",
                streamSettings(params, uri.host));
}

ordered_json trojan(std::string_view link, const std::string& tag) {
  const auto uri = linktext::parseLinkUri(link);
  LinkParams params = linktext::readQuery(uri.query);
  // Trojan means TLS unless the link says otherwise, whereas streamSettings() would default to
  // "none". try_emplace leaves a "security" from the link untouched, so "security=reality" still
  // works. It must run before streamSettings().
  params.try_emplace("security", "tls");
  ordered_json server = object("address", uri.host, "port", portOr443(uri), "password",
                               decodeLenient(uri.userInfo, false));
  return object("tag", tag, "protocol", "trojan", "settings",
                object("servers", list(std::move(server))), "streamSettings",
                streamSettings(params, uri.host));
}

std::optional<ordered_json> vmess(std::string_view link, const std::string& tag) {
  const auto body = decodeBase64Flexible(link.substr(8));
  if (!body) return std::nullopt;
  const ordered_json fields = jsonread::parseOrDiscarded(*body);
  if (!fields.is_object()) return std::nullopt;
  // A missing key and a null both read as an empty string, so the checks below need only one test
  // for "not given".
  const auto field = [&](const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() || it->is_null() ? std::string() : linktext::jsonText(*it);
  };
  const std::string address = field("add");
  // Text that is not a number becomes 0 and is refused with the other non-positive ports; there is
  // no default of 443 here.
  const int64_t port = text::parseInt(text::trim(field("port"))).value_or(0);
  if (address.empty() || port <= 0) return std::nullopt;

  // The JSON names differ from the link names: "net" becomes "type" and "tls" becomes "security".
  // The JSON's own "type" means the header and goes to "headerType", so the two must not be mixed
  // up.
  LinkParams params;
  const std::string net = field("net");
  params["type"] = net.empty() ? "tcp" : net;
  params["security"] = field("tls") == "tls" ? "tls" : "none";
  // Empty values are left out so that the defaults apply: an empty "sni", for example, makes the
  // address the TLS server name.
  for (const char* key : {"sni", "host", "path", "fp", "alpn", "serviceName"}) {
    if (std::string value = field(key); !value.empty()) params[key] = std::move(value);
  }
  // "type" is the header's disguise; on TCP an "http" one is what the
  // server expects to read first, so without it the connection fails.
  if (field("type") == "http") params["headerType"] = "http";
  const std::string scy = field("scy");
  ordered_json user = object("id", field("id"), "security", scy.empty() ? "auto" : scy);
  ordered_json server = object("address", address, "port", port, "users", list(std::move(user)));
  return object("tag", tag, "protocol", "vmess", "settings",
                object("vnext", list(std::move(server))), "streamSettings",
                streamSettings(params, address));
}

// Both readers fill in host and port or return nothing, but userInfo may still be malformed;
// shadowsocks() checks it.
struct SsServer {
  std::string host;
  int64_t port = 0;
  std::string userInfo;  // "method:password"
};

// The SIP002 form "ss://<userinfo>@host:port": nothing when the link is not
// of that form (no host, no port, not a URI), so the legacy form is tried.
std::optional<SsServer> ssWithHost(std::string_view link) {
  try {
    const auto uri = linktext::parseLinkUri(link);
    if (uri.host.empty() || !uri.port) return std::nullopt;
    std::string info = decodeLenient(uri.userInfo, false);
    // A colon means the user part is plain text; otherwise it is Base64, so "YTpi" becomes "a:b".
    // If decoding fails, the text is empty and shadowsocks() refuses the link without trying the
    // legacy form, because a server was found.
    if (info.find(':') == std::string::npos) info = decodeBase64Flexible(info).value_or("");
    return SsServer{uri.host, *uri.port, std::move(info)};
  } catch (const linktext::LinkFormatError&) {
    return std::nullopt;
  }
}

// The legacy form: everything before "#" is Base64 of "method:password@host:port".
std::optional<SsServer> ssLegacy(std::string_view link) {
  std::string_view body = link.substr(5);
  // The name after "#" is not part of the Base64 and must go before decoding. Without a "#",
  // find() gives npos and the whole body stays.
  body = body.substr(0, body.find('#'));
  const auto decoded = decodeBase64Flexible(body);
  if (!decoded) return std::nullopt;
  try {
    // The prefix is put back so the decoded text can go through the same URI parser, which splits
    // off host and port. The user part is then used without decodeLenient(), unlike in
    // ssWithHost().
    const auto uri = linktext::parseLinkUri("ss://" + *decoded);
    if (uri.host.empty() || !uri.port) return std::nullopt;
    return SsServer{uri.host, *uri.port, uri.userInfo};
  } catch (const linktext::LinkFormatError&) {
    return std::nullopt;
  }
}

std::optional<ordered_json> shadowsocks(std::string_view link, const std::string& tag) {
  auto server = ssWithHost(link);
  if (!server) server = ssLegacy(link);
  if (!server) return std::nullopt;
  // Only the first colon separates, so "m:p:q" gives method "m" and password "p:q". An empty
  // method is refused; an empty password passes.
  const size_t colon = server->userInfo.find(':');
  if (colon == std::string::npos || colon < 1) return std::nullopt;
  ordered_json entry =
      object("address", server->host, "port", server->port, "method",
             server->userInfo.substr(0, colon), "password", server->userInfo.substr(colon + 1));
  // No "streamSettings" is written, which also means _serverEntry() passes over these outbounds
  // and their host names are never pinned.
  return object("tag", tag, "protocol", "shadowsocks", "settings",
                object("servers", list(std::move(entry))));
}

ordered_json hysteria2(std::string_view link, const std::string& tag) {
  std::string full(link);
  // Only the short scheme is rewritten, so the parser sees one scheme for both spellings.
  if (full.starts_with("hy2://")) full.replace(0, 6, "hysteria2://");
  const auto uri = linktext::parseLinkUri(full);
  const LinkParams params = linktext::readQuery(uri.query);
  ordered_json tls = object<3>("serverName", param(params, "sni").value_or(uri.host));
  ordered_json alpn = alpnList(paramOr(params, "alpn", "h3"));
  // The default above covers only a missing parameter. One with nothing but commas, such as
  // "alpn=,", gives an empty list and gets "h3" here.
  tls["alpn"] = alpn.empty() ? ordered_json::array({"h3"}) : std::move(alpn);
  addPeerVerification(tls, firstPresent(params, {"pcs", "pinSHA256"}), paramOr(params, "vcn"));
  // The address sits directly in "settings", not in a server list, which is why _serverEntry()
  // returns the settings object itself for this protocol. The password goes into the transport's
  // "auth".
  ordered_json stream = object<1>("network", "hysteria", "hysteriaSettings",
                                  object("version", 2, "auth", decodeLenient(uri.userInfo, false)),
                                  "security", "tls", "tlsSettings", std::move(tls));
  if (auto mask = finalmaskFromLink(params)) stream["finalmask"] = std::move(*mask);
  return object("tag", tag, "protocol", "hysteria", "settings",
                object("version", 2, "address", uri.host, "port", portOr443(uri)), "streamSettings",
                std::move(stream));
}

// The type is tested before get_ref, which throws on a value that is not a string.
bool isStringEqual(const ordered_json& object, const char* key, std::string_view value) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Accepts IPv4 and IPv6 text. GLib returns a new object that we own, so it is released at once;
// only whether it parsed matters.
bool isIpLiteral(const std::string& text) {
  GInetAddress* address = g_inet_address_new_from_string(text.c_str());
  if (!address) return false;
  g_object_unref(address);
  return true;
}

// One outbound whose server entry carries a host name to pin.
struct PinTarget {
  // Both pointers lead into the caller's array, which must not be resized or destroyed until
  // pinAddresses() has finished.
  ordered_json* outbound;
  ordered_json* entry;
};

// REALITY sends the dial address as its server name when none is set; once
// the address is an IP the name would be lost, so it is written down first.
void keepRealityServerName(ordered_json& outbound, const std::string& host) {
  // The key exists because _serverEntry() required it; on an outbound without it, operator[] would
  // add a null member. A Hysteria outbound has no "realitySettings" and returns below, its TLS
  // name being set already.
  ordered_json& stream = outbound["streamSettings"];
  const auto reality = stream.find("realitySettings");
  if (reality == stream.end() || !reality->is_object()) return;
  const auto name = reality->find("serverName");
  if (name == reality->end() ||
      (name->is_string() && name->get_ref<const std::string&>().empty())) {
    (*reality)["serverName"] = host;
  }
}

// The parameters are taken by value so that the coroutine's frame owns them across the wait.
Task<void> pinHost(std::string host, std::vector<PinTarget> targets,
                   XrayOutbound::HostLookup lookup) {
  std::vector<std::string> addresses;
  try {
    // A failed or late lookup is not an error for the caller: the outbound keeps its host name and
    // the other hosts are unaffected.
    addresses = co_await withTimeout(lookup(host), XrayOutbound::kLookupLimit);
  } catch (const std::exception& e) {
    logVpnInfo("Нода " + host + ": не зарезолвилась заранее (" + textForm(e) +
               "), оставляем домен");
    co_return;
  }
  // An empty answer also leaves the name in place, and front() below needs at least one address.
  if (addresses.empty()) co_return;
  for (const PinTarget& target : targets) {
    keepRealityServerName(*target.outbound, host);
    (*target.entry)["address"] = addresses.front();
  }
  logVpnInfo("Нода " + host + " → " + addresses.front());
}

}  // namespace

Task<void> XrayOutbound::pinAddresses(ordered_json* outbounds, HostLookup lookup) {
  if (!outbounds || !outbounds->is_array()) co_return;
  // Groups targets by host so that each name is looked up once: outbounds at a, b and a make two
  // lookups, and both entries of "a" get the same address. A vector keeps the hosts in the order
  // they appear.
  std::vector<std::pair<std::string, std::vector<PinTarget>>> byHost;
  for (ordered_json& outbound : *outbounds) {
    ordered_json* entry = _serverEntry(outbound);
    if (!entry) continue;
    const auto address = entry->find("address");
    if (address == entry->end() || !address->is_string()) continue;
    const std::string& host = address->get_ref<const std::string&>();
    // An address that is already an IP needs no lookup, so a second pass over pinned outbounds
    // changes nothing in them.
    if (isIpLiteral(host)) continue;
    auto group =
        std::find_if(byHost.begin(), byHost.end(), [&](const auto& g) { return g.first == host; });
    if (group == byHost.end()) group = byHost.insert(byHost.end(), {host, {}});
    group->second.push_back({&outbound, entry});
  }
  // The lookups are awaited together, so one slow name does not hold up the start of the others.
  // byHost is not used after its targets are moved out.
  std::vector<Task<void>> lookups;
  for (auto& [host, targets] : byHost) lookups.push_back(pinHost(host, std::move(targets), lookup));
  co_await whenAll(std::move(lookups));
}

// Returns nothing for an unknown scheme or for Shadowsocks and VMess links that cannot be read. A
// LinkFormatError from parsing a VLESS, Trojan or Hysteria2 link is not caught here and reaches
// the caller. Prefixes are matched with case.
std::optional<ordered_json> XrayOutbound::fromLink(std::string_view rawLink,
                                                   const std::string& tag) {
  // Links come from the outside; bytes that are not UTF-8 become U+FFFD so
  // every value we write is text the JSON writer accepts.
  const std::string valid = utf8::makeValid(rawLink);
  // `link` is a view into `valid`, which therefore has to stay alive until the reader returns.
  const std::string_view link = text::trim(valid);
  if (link.starts_with("vless://")) return vless(link, tag);
  if (link.starts_with("hysteria2://") || link.starts_with("hy2://")) return hysteria2(link, tag);
  if (link.starts_with("trojan://")) return trojan(link, tag);
  if (link.starts_with("ss://")) return shadowsocks(link, tag);
  if (link.starts_with("vmess://")) return vmess(link, tag);
  return std::nullopt;
}

// An exact match: a missing value, "TRUE" and "yes" are all false.
bool XrayOutbound::_truthy(const std::optional<std::string>& value) {
  return value && (*value == "1" || *value == "true");
}

// Returns the object whose "address" may be replaced by an IP, or null when the outbound must keep
// its name. That is allowed only where the server name survives the change: Hysteria with a
// non-empty "serverName", and VLESS or Trojan over REALITY, whose name keepRealityServerName() can
// save. The pointer leads into `outbound`.
ordered_json* XrayOutbound::_serverEntry(ordered_json& outbound) {
  if (!outbound.is_object()) return nullptr;
  const auto settings = outbound.find("settings");
  const auto stream = outbound.find("streamSettings");
  if (settings == outbound.end() || !settings->is_object() || stream == outbound.end() ||
      !stream->is_object()) {
    return nullptr;
  }
  if (isStringEqual(outbound, "protocol", "hysteria")) {
    const auto tls = stream->find("tlsSettings");
    if (tls == stream->end() || !tls->is_object()) return nullptr;
    const auto name = tls->find("serverName");
    const bool named =
        name != tls->end() && name->is_string() && !name->get_ref<const std::string&>().empty();
    return named ? &*settings : nullptr;
  }
  if (!isStringEqual(outbound, "protocol", "vless") &&
      !isStringEqual(outbound, "protocol", "trojan")) {
    return nullptr;
  }
  // VLESS and Trojan over plain TLS or without security are left alone, even when a TLS server
  // name is set.
  if (!isStringEqual(*stream, "security", "reality")) return nullptr;
  // VLESS keeps its servers under "vnext", Trojan under "servers". Exactly one is required, since
  // the outbound has a single REALITY server name and two hosts could not both be saved in it.
  auto list = settings->find("vnext");
  if (list == settings->end()) list = settings->find("servers");
  if (list == settings->end() || !list->is_array() || list->size() != 1 ||
      !list->front().is_object()) {
    return nullptr;
  }
  return &list->front();
}

}  // namespace zelk
