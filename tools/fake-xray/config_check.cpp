/*
 * Validates a JSON proxy configuration and stops at the first problem, returned as message text.
 * checkConfig goes through inbounds, then outbounds, then routing, because rules are matched
 * against the outbound and balancer tags collected before them. Each outbound goes to
 * checkOutbound, which checks the protocol's own settings and, for protocols whose transport
 * matters here, hands streamSettings to checkStream. checkGeoFiles is a separate entry point that
 * looks at the file system, which checkConfig does not do. The checkers use the empty string for
 * success, so callers test with empty() and pass other text on.
 */
#include "config_check.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace fakexray {
namespace {

using nlohmann::json;

// Folds ASCII letters only, whatever the locale, so comparisons with the lower-case literals below
// do not vary between machines.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return s;
}

// A missing key, a value of another type and a parent that is not an object all read as "".
// Callers that must tell absent from mistyped test contains() themselves, as for spiderX. The
// contains() test has to come before obj[key], since operator[] on a const json requires the key
// to exist.
std::string str(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return "";
  return obj[key].get<std::string>();
}

bool isHex(std::string_view s) {
  // all_of is true for an empty range, so "" counts as hex; this is what lets an empty shortId
  // pass.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return g_ascii_isxdigit(c); });
}

// Accepts 32 hex digits with up to four dashes in any position, so the plain 32-character form and
// the usual 36-character form both pass. The bound on id.size() is what limits the dashes, as hex
// has already lost them.
bool isUuid(const std::string& id) {
  std::string hex;
  for (char c : id) {
    if (c != '-') hex += c;
  }
  return id.size() >= 32 && id.size() <= 36 && hex.size() == 32 && isHex(hex);
}

// Decoded length of base64url without padding, or -1 when it is not that.
long base64urlLength(const std::string& s) {
  // Each character carries 6 bits, so a single one left over cannot complete a byte. The division
  // below drops spare bits: 43 characters give 129 / 4 = 32 bytes, the length required of a
  // REALITY publicKey.
  if (s.empty() || s.size() % 4 == 1) return -1;
  for (char c : s) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '_')) return -1;
  }
  return static_cast<long>(s.size() * 3 / 4);
}

// Decoded length of padded standard base64, or -1 when malformed. 24 characters ending in "=="
// give 18 - 2 = 16 bytes; 44 ending in one "=" give 33 - 1 = 32.
long base64StdLength(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return -1;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '=') {
      // Padding may stand only in the last two positions. The pad > 0 test below covers the
      // remaining case of data after padding, such as "AB=C".
      if (i + 2 < s.size()) return -1;
      ++pad;
      continue;
    }
    if (pad > 0 || !(g_ascii_isalnum(c) || c == '+' || c == '/')) return -1;
  }
  return static_cast<long>(s.size() / 4 * 3 - pad);
}

// Matches a TLS fingerprint name without regard to case. An empty name passes, so leaving the
// setting out is accepted.
bool knownFingerprint(const std::string& fp, bool reality) {
  static const std::set<std::string> known = {"chrome",
                                              "firefox",
                                              "safari",
                                              "ios",
                                              "android",
                                              "edge",
                                              "360",
                                              "qq",
                                              "random",
                                              "randomized",
                                              "randomizednoalpn",
                                              "unsafe",
                                              "hellofirefox_120",
                                              "hellofirefox_148",
                                              "hellochrome_120",
                                              "hellochrome_131",
                                              "hellochrome_133",
                                              "helloios_13",
                                              "helloios_14",
                                              "helloedge_106",
                                              "hellosafari_26_3",
                                              "hello360_11_0",
                                              "helloqq_11_1",
                                              "hellogolang",
                                              "hellorandomized",
                                              "hellorandomizedalpn",
                                              "hellorandomizednoalpn",
                                              "hellofirefox_auto",
                                              "hellofirefox_55",
                                              "hellofirefox_56",
                                              "hellofirefox_63",
                                              "hellofirefox_65",
                                              "hellofirefox_99",
                                              "hellofirefox_102",
                                              "hellofirefox_105",
                                              "hellochrome_auto",
                                              "hellochrome_58",
                                              "hellochrome_62",
                                              "hellochrome_70",
                                              "hellochrome_72",
                                              "hellochrome_83",
                                              "hellochrome_87",
                                              "hellochrome_96",
                                              "hellochrome_100",
                                              "hellochrome_102",
                                              "hellochrome_106_shuffle",
                                              "helloios_auto",
                                              "helloios_11_1",
                                              "helloios_12_1",
                                              "helloandroid_11_okhttp",
                                              "helloedge_85",
                                              "helloedge_auto",
                                              "hellosafari_16_0",
                                              "hellosafari_auto",
                                              "hello360_auto",
                                              "hello360_7_5",
                                              "helloqq_auto",
                                              "hellochrome_100_psk",
                                              "hellochrome_112_psk_shuf",
                                              "hellochrome_114_padding_psk_shuf",
                                              "hellochrome_115_pq",
                                              "hellochrome_115_pq_psk",
                                              "hellochrome_120_pq"};
  const std::string f = lower(fp);
  if (f.empty()) return true;
  // Both names are in the table, so they must be refused before the lookup.
  if (reality && (f == "unsafe" || f == "hellogolang")) return false;
  return known.count(f) > 0;
}

// A missing port gives "" here, and callers that need one test for 0 afterwards. A port that is
// present must be a JSON integer from 1 to 65535, so a quoted "443" is refused.
std::string checkPort(const json& entry) {
  if (!entry.contains("port")) return "";
  const json& port = entry["port"];
  if (!port.is_number_integer()) return "invalid port";
  const auto value = port.get<long long>();
  if (value < 1 || value > 65535) return "invalid port " + std::to_string(value);
  return "";
}

// Looks at the first server and its first user only. Success also means that vnext[0].users[0]
// exists and is an object with a non-empty id, which checkOutbound relies on when it indexes
// there.
std::string checkUserId(const json& settings) {
  if (!settings.contains("vnext") || !settings["vnext"].is_array() || settings["vnext"].empty())
    return "0 VNext configured";
  const json& server = settings["vnext"][0];
  if (auto e = checkPort(server); !e.empty()) return e;
  if (!server.contains("users") || !server["users"].is_array() || server["users"].empty())
    return "no user";
  const std::string id = str(server["users"][0], "id");
  if (id.empty()) return "empty user id";
  // Text that is not a UUID still passes as an id up to 30 bytes: "my-user" is accepted, 31
  // arbitrary characters are not.
  if (!isUuid(id) && id.size() > 30) return "invalid user id: " + id;
  return "";
}

std::string checkStream(const json& stream) {
  // An empty object is not stopped here: it goes on and is accepted as raw transport without
  // security.
  if (!stream.is_object()) return "";
  static const std::set<std::string> networks = {"raw",       "tcp",         "xhttp",   "splithttp",
                                                 "kcp",       "mkcp",        "grpc",    "ws",
                                                 "websocket", "httpupgrade", "hysteria"};
  const std::string network =
      lower(str(stream, "network").empty() ? "raw" : str(stream, "network"));
  if (!networks.count(network)) return "unknown transport protocol: " + network;
  const std::string security = lower(str(stream, "security"));
  if (!(security.empty() || security == "none" || security == "tls" || security == "reality"))
    return "unknown security type: " + security;
  // network is already lower case and one of the known names, so listing the accepted aliases is
  // enough; ws with reality, for example, is refused here.
  if (security == "reality" && !(network == "raw" || network == "tcp" || network == "xhttp" ||
                                 network == "splithttp" || network == "grpc"))
    return "REALITY only supports RAW, XHTTP and gRPC for now";
  // These settings are examined whenever present, even if security is not tls, while the REALITY
  // block further down depends on the chosen security.
  if (stream.contains("tlsSettings")) {
    const json& tls = stream["tlsSettings"];
    if (tls.value("allowInsecure", false))
      return "The feature \"allowInsecure\" has been removed and migrated to "
             "\"pinnedPeerCertSha256\"(pcs) and \"verifyPeerCertByName\"(vcn)";
    if (!knownFingerprint(str(tls, "fingerprint"), false))
      return "unknown fingerprint: " + str(tls, "fingerprint");
    const std::string pins = str(tls, "pinnedPeerCertSha256");
    // g_strsplit allocates a NULL-terminated vector that g_strfreev must release, so the loop only
    // records the first bad pin and the return waits until after the free. An empty string gives
    // an empty vector, so absent pins pass.
    gchar** parts = g_strsplit(pins.c_str(), ",", -1);
    std::string bad;
    for (gchar** p = parts; *p != nullptr && bad.empty(); ++p) {
      // g_strstrip trims in place and returns the same memory; copying into item lets the colons
      // be erased without touching parts.
      std::string item = g_strstrip(*p);
      item.erase(std::remove(item.begin(), item.end(), ':'), item.end());
      // A SHA-256 digest is 32 bytes, hence 64 hex digits once the colons are gone. Empty items,
      // as after a trailing comma, are skipped.
      if (!item.empty() && (item.size() != 64 || !isHex(item))) bad = item;
    }
    g_strfreev(parts);
    if (!bad.empty()) return "invalid pinnedPeerCertSha256: " + bad;
  }
  if (security == "reality") {
    // Without realitySettings the empty default makes publicKey read as "", whose length is -1, so
    // choosing reality without a key is refused.
    const json reality = stream.value("realitySettings", json::object());
    if (!knownFingerprint(str(reality, "fingerprint"), true))
      return "unknown fingerprint: " + str(reality, "fingerprint");
    if (base64urlLength(str(reality, "publicKey")) != 32) return "invalid REALITY publicKey";
    const std::string sid = str(reality, "shortId");
    // Up to 8 bytes written as whole hex pairs: "" and "0a1b" pass, "abc" has an odd length and
    // fails.
    if (sid.size() % 2 != 0 || sid.size() > 16 || !isHex(sid)) return "invalid REALITY shortId";
    // The key is optional, but once present its value must start with a slash; an empty or
    // non-string value reads as "" and fails.
    if (reality.contains("spiderX") && str(reality, "spiderX").rfind('/', 0) != 0)
      return "invalid REALITY spiderX";
    // 1952 bytes take 2603 unpadded characters, as 2603 * 3 / 4 rounds down to 1952.
    if (reality.contains("mldsa65Verify") && base64urlLength(str(reality, "mldsa65Verify")) != 1952)
      return "invalid REALITY mldsa65Verify";
  }
  if (stream.contains("xhttpSettings") && stream["xhttpSettings"].contains("mode")) {
    // Case matters here, unlike for network and security, and a mode that is present but empty is
    // refused instead of defaulted.
    const std::string mode = str(stream["xhttpSettings"], "mode");
    if (!(mode == "auto" || mode == "packet-up" || mode == "stream-up" || mode == "stream-one"))
      return "unsupported mode: " + mode;
  }
  return "";
}

// Looks at the first server only. Classic ciphers need just a non-empty password, while for the
// 2022 methods the password is one or more base64 keys joined by colons, and each key is measured.
std::string checkShadowsocks(const json& settings) {
  if (!settings.contains("servers") || !settings["servers"].is_array() ||
      settings["servers"].empty())
    return "0 Shadowsocks server configured";
  const json& server = settings["servers"][0];
  if (auto e = checkPort(server); !e.empty()) return e;
  // checkPort has already refused an explicit 0, so this catches a port that is missing.
  if (server.value("port", 0) == 0) return "invalid port 0";
  const std::string method = str(server, "method");
  const std::string password = str(server, "password");
  static const std::set<std::string> classic = {"aes-128-gcm",
                                                "aead_aes_128_gcm",
                                                "aes-256-gcm",
                                                "aead_aes_256_gcm",
                                                "chacha20-poly1305",
                                                "aead_chacha20_poly1305",
                                                "chacha20-ietf-poly1305",
                                                "xchacha20-poly1305",
                                                "aead_xchacha20_poly1305",
                                                "xchacha20-ietf-poly1305"};
  if (password.empty()) return "Shadowsocks password is not specified";
  // Classic names are matched in any case; the 2022 names below must match exactly.
  if (classic.count(lower(method))) return "";
  long minimum = 0;
  if (method == "2022-blake3-aes-128-gcm") minimum = 16;
  if (method == "2022-blake3-aes-256-gcm" || method == "2022-blake3-chacha20-poly1305")
    minimum = 32;
  // A minimum still at 0 means that no 2022 method matched either, so it doubles as the
  // unknown-method flag.
  if (minimum == 0) return "unsupported cipher method: " + method;
  gchar** keys = g_strsplit(password.c_str(), ":", -1);
  std::string bad;
  int count = 0;
  for (gchar** k = keys; *k != nullptr; ++k, ++count) {
    // The minimum is a lower bound, so longer keys pass. A malformed or empty part measures -1 and
    // fails the same test, which also refuses a password ending in a colon.
    if (base64StdLength(*k) < minimum) bad = "bad key";
  }
  g_strfreev(keys);
  // count advanced with k, once per part; this method takes a single key, while the two AES ones
  // accept a chain.
  if (method == "2022-blake3-chacha20-poly1305" && count != 1) bad = "multiple keys";
  return bad.empty() ? "" : "invalid Shadowsocks 2022 password: " + bad;
}

// Protocol settings are checked before the transport, so a bad user id is reported ahead of a bad
// network. freedom, blackhole and dns return early, leaving their streamSettings unexamined.
std::string checkOutbound(const json& outbound) {
  const std::string protocol = str(outbound, "protocol");
  const json settings = outbound.value("settings", json::object());
  if (protocol == "vless" || protocol == "vmess") {
    if (auto e = checkUserId(settings); !e.empty()) return e;
    if (protocol == "vless") {
      // Indexing a const json needs the elements to exist, so this must stay after checkUserId.
      const json& user = settings["vnext"][0]["users"][0];
      const std::string flow = str(user, "flow");
      if (!(flow.empty() || flow == "xtls-rprx-vision" || flow == "xtls-rprx-vision-udp443"))
        return "VLESS users: \"flow\" doesn't support \"" + flow + "\" in this version";
      const std::string enc = str(user, "encryption");
      // An absent encryption reads as "" and is refused, so "none" has to be written out. For the
      // other form only the prefix is compared.
      if (enc != "none" && enc.rfind("mlkem768x25519plus.", 0) != 0)
        return "VLESS users: please add/set \"encryption\":\"none\" for every user";
    }
  } else if (protocol == "trojan") {
    if (!settings.contains("servers") || settings["servers"].empty()) return "0 Server configured";
    const json& server = settings["servers"][0];
    if (auto e = checkPort(server); !e.empty()) return e;
    if (server.value("port", 0) == 0) return "invalid port 0";
    if (str(server, "password").empty()) return "Trojan password is not specified";
  } else if (protocol == "shadowsocks") {
    if (auto e = checkShadowsocks(settings); !e.empty()) return e;
  } else if (protocol == "hysteria") {
    // The port sits directly in settings for this protocol, and leaving it out is accepted.
    if (auto e = checkPort(settings); !e.empty()) return e;
  } else if (protocol == "freedom" || protocol == "blackhole" || protocol == "dns") {
    return "";
  } else {
    return "unknown config id: " + protocol;
  }
  return checkStream(outbound.value("streamSettings", json::object()));
}

// An "ip" rule entry the core reads: an address, a CIDR, or a geo/ext reference.
bool validIpEntry(const std::string& entry) {
  const std::string l = lower(entry);
  // References pass on their prefix alone; whether the geoip data can be found is left to
  // checkGeoFiles.
  if (l.rfind("geoip:", 0) == 0 || l.rfind("ext:", 0) == 0) return true;
  const size_t slash = entry.find('/');
  // Without a slash the position is npos, and substr then returns the whole entry.
  const std::string address = entry.substr(0, slash);
  unsigned char buf[16];
  const bool v4 = inet_pton(AF_INET, address.c_str(), buf) == 1;
  const bool v6 = !v4 && inet_pton(AF_INET6, address.c_str(), buf) == 1;
  if (!v4 && !v6) return false;
  if (slash == std::string::npos) return true;
  const std::string bits = entry.substr(slash + 1);
  // Three digits at most keeps stoi within range, and digits only keeps it from throwing or
  // reading a sign. The last line then applies the family limit: /33 fails for IPv4 but passes for
  // IPv6.
  if (bits.empty() || bits.size() > 3 ||
      !std::all_of(bits.begin(), bits.end(), [](unsigned char c) { return g_ascii_isdigit(c); }))
    return false;
  return std::stoi(bits) <= (v4 ? 32 : 128);
}

// Every text that names geo data: rule domains and ips, DNS server domains, DNS host keys.
std::vector<std::string> geoEntries(const json& config) {
  std::vector<std::string> entries;
  // Anything but an array is ignored and non-string elements are skipped, so malformed lists add
  // no entries and raise no error here.
  auto take = [&](const json& list) {
    if (!list.is_array()) return;
    for (const json& e : list) {
      if (e.is_string()) entries.push_back(e.get<std::string>());
    }
  };
  const json routing = config.value("routing", json::object());
  for (const json& rule : routing.value("rules", json::array())) {
    if (!rule.is_object()) continue;
    take(rule.value("domain", json::array()));
    take(rule.value("ip", json::array()));
  }
  const json dns = config.value("dns", json::object());
  for (const json& server : dns.value("servers", json::array())) {
    if (server.is_object()) take(server.value("domains", json::array()));
  }
  // items() refers to the object it is called on, so the hosts need a named variable that outlives
  // the loop.
  const json hosts = dns.value("hosts", json::object());
  for (const auto& host : hosts.items()) entries.push_back(host.key());
  return entries;
}

bool fileInDirs(const std::string& name, const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    struct stat st {};
    // An empty directory name would turn into a path at the file system root, so it is skipped. A
    // data file of zero bytes counts as missing.
    if (!dir.empty() && ::stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

}  // namespace

std::string checkGeoFiles(const json& config, const std::vector<std::string>& dirs) {
  // A document that is not an object has no entries to look up; checkConfig is what refuses it.
  if (!config.is_object()) return "";
  for (const std::string& entry : geoEntries(config)) {
    const std::string l = lower(entry);
    // The prefix is matched on the lower-cased copy, while the message quotes the entry as
    // written. Plain domains, addresses and ext: references give nullptr and need no file here.
    const char* file = l.rfind("geosite:", 0) == 0 ? "geosite.dat"
                       : l.rfind("geoip:", 0) == 0 ? "geoip.dat"
                                                   : nullptr;
    if (file == nullptr || fileInDirs(file, dirs)) continue;
    return "failed to build routing configuration > failed to load " + std::string(file) + " for " +
           entry + " > open " + file + ": no such file or directory";
  }
  return "";
}

std::string checkConfig(const json& config) {
  if (!config.is_object()) return "invalid config: not an object";
  // Kept apart from outboundTags, so an inbound and an outbound may share a name. Inbounds without
  // a tag may repeat.
  std::set<std::string> tags;
  static const std::set<std::string> inboundProtocols = {"tun",   "http",          "socks",
                                                         "mixed", "dokodemo-door", "tunnel"};
  for (const json& inbound : config.value("inbounds", json::array())) {
    const std::string protocol = str(inbound, "protocol");
    if (!inboundProtocols.count(protocol)) return "unknown config id: " + protocol;
    const std::string tag = str(inbound, "tag");
    if (!tag.empty() && !tags.insert(tag).second) return "existing tag found: " + tag;
  }
  std::set<std::string> outboundTags;
  for (const json& outbound : config.value("outbounds", json::array())) {
    if (auto e = checkOutbound(outbound); !e.empty())
      return "failed to build outbound config: " + e;
    const std::string tag = str(outbound, "tag");
    if (!outboundTags.insert(tag).second) return "existing tag found: " + tag;
  }
  // Filled before the rules are read, because each balancerTag is looked up in it.
  std::set<std::string> balancers;
  const json routing = config.value("routing", json::object());
  for (const json& balancer : routing.value("balancers", json::array())) {
    balancers.insert(str(balancer, "tag"));
  }
  for (const json& rule : routing.value("rules", json::array())) {
    const std::string out = str(rule, "outboundTag");
    const std::string bal = str(rule, "balancerTag");
    if (!out.empty() && !outboundTags.count(out)) return "outbound tag not found: " + out;
    if (!bal.empty() && !balancers.count(bal)) return "balancer tag not found: " + bal;
    // A rule may name an outbound, a balancer or both, and whatever it names must exist; naming
    // neither is refused.
    if (out.empty() && bal.empty()) return "invalid routing rule: no outbound";
    if (rule.contains("ip") && rule["ip"].is_array()) {
      for (const json& ip : rule["ip"]) {
        // dump() is used for the message because the entry may not be a string, for example a bare
        // number.
        if (!ip.is_string() || !validIpEntry(ip.get<std::string>()))
          return "failed to parse IP: " + ip.dump();
      }
    }
  }
  return "";
}

}  // namespace fakexray
