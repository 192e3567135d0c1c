/*
 * Checks a single outbound and gives back the first problem found as a message, or nothing when it
 * passes. The entry point looks at the protocol settings first and the stream settings second, and
 * each section goes to a function returning an optional text, where the first one set ends the
 * walk. An absent JSON member travels as a null pointer and turns into empty text when read, so
 * every check decides for itself whether absence is allowed. The public checks work on plain text
 * and know nothing of JSON. No state is kept between calls.
 */
#include "core/services/xray/xray_compat.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/l10n/messages/xray_messages.hpp"
#include "core/utils/base64.hpp"
#include "core/utils/link_text.hpp"
#include "core/utils/text.hpp"

namespace zelk {
namespace {

using linktext::clip;
using nlohmann::ordered_json;
using text::asciiLower;

using Problem = std::optional<std::string>;

// The refused value is cut to a readable length.
std::string refused(const XrayMessages& m, const std::string& what, std::string_view value) {
  return m.xrayValueRefused(what, clip(value));
}

// The ranges are compared directly, so a byte above 0x7F is simply not hex; std::isxdigit would
// need a cast to unsigned char first.
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for empty text as well, so a caller that needs digits has to check the length itself.
bool allHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isHex);
}

// '+', '/' and '=' are not in the set, so a key in the standard or padded alphabet is refused.
bool isBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Decoded length of URL-safe Base64 without padding (as the core reads keys),
// or nothing when the text is not that.
std::optional<size_t> base64UrlLength(std::string_view text) {
  // One character beyond a multiple of four carries only 6 bits, less than a byte, so such a
  // length cannot be valid. Empty text gets through and has length 0.
  if (text.size() % 4 == 1 || !std::all_of(text.begin(), text.end(), isBase64UrlChar))
    return std::nullopt;
  // The division drops the unused trailing bits: 43 characters give 129 / 4 = 32 bytes.
  return text.size() * 3 / 4;
}

// The pointer leads into the object and lives only as long as it does. Null means "not an object"
// or "no such key", which lets lookups be chained; a key holding a JSON null still gives a
// pointer.
const ordered_json* member(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Absent and empty look the same in the result. A check that treats them differently tests the
// pointer before calling this.
std::string textOf(const ordered_json* value) {
  return value ? linktext::jsonText(*value) : std::string();
}

// The first server object of "vnext"/"servers", or the settings themselves
// (Hysteria2 keeps address and port there).
const ordered_json* serverOf(const ordered_json& settings) {
  // "vnext" wins over "servers"; a value that is no list, or an empty list, is passed over.
  for (const char* key : {"vnext", "servers"}) {
    const ordered_json* list = member(settings, key);
    if (list && list->is_array() && !list->empty()) return &list->front();
  }
  return &settings;
}

// A missing port is no problem here, but a port written as text is: 443 passes, "443" does not.
Problem portProblem(const ordered_json& server, const XrayMessages& m) {
  const ordered_json* port = member(server, "port");
  if (!port) return std::nullopt;
  // The type is tested first because get() throws on a string. An unsigned number too large for
  // int64_t converts to a negative one and fails the lower bound.
  const bool ok =
      port->is_number_integer() && port->get<int64_t>() >= 1 && port->get<int64_t>() <= 65535;
  if (ok) return std::nullopt;
  return m.xrayPortOutOfRange(clip(textOf(port)));
}

// Looks at the first user only; a server without a user list passes. The id is checked for both
// protocols, flow and encryption for VLESS alone.
Problem userProblem(const std::string& protocol, const ordered_json& server,
                    const XrayMessages& m) {
  const ordered_json* users = member(server, "users");
  if (!users || !users->is_array() || users->empty()) return std::nullopt;
  const ordered_json& user = users->front();
  const std::string id = textOf(member(user, "id"));
  const std::string name = protocol == "vless" ? "VLESS" : "VMess";
  if (id.empty()) return m.xrayUserIdEmpty(name);
  if (!XrayCompat::isUserId(id)) return m.xrayUserIdNotUuid(name);
  if (protocol != "vless") return std::nullopt;
  if (const ordered_json* flow = member(user, "flow")) {
    const std::string value = textOf(flow);
    // An empty flow means the same as no flow; other values must match exactly, case included.
    if (!value.empty() && value != "xtls-rprx-vision" && value != "xtls-rprx-vision-udp443") {
      return refused(m, "flow", value);
    }
  }
  // Encryption is mandatory: a missing one reads as empty text, which isVlessEncryption refuses.
  const std::string encryption = textOf(member(user, "encryption"));
  if (!XrayCompat::isVlessEncryption(encryption)) return refused(m, "encryption", encryption);
  return std::nullopt;
}

// The port is checked for every protocol, then the credentials of the known ones. A protocol not
// named here passes on its port alone.
Problem settingsProblem(const std::string& protocol, const ordered_json& settings,
                        const XrayMessages& m) {
  // serverOf never returns null: at worst it points back at the settings.
  const ordered_json& server = *serverOf(settings);
  if (auto problem = portProblem(server, m)) return problem;
  if (protocol == "vless" || protocol == "vmess") return userProblem(protocol, server, m);
  if (protocol == "trojan" && textOf(member(server, "password")).empty()) {
    return m.xrayTrojanPasswordEmpty;
  }
  if (protocol == "shadowsocks") {
    return XrayCompat::shadowsocksProblem(textOf(member(server, "method")),
                                          textOf(member(server, "password")), m);
  }
  return std::nullopt;
}

// Kept in lower case because streamProblem lowers the network name before looking it up.
constexpr std::array kNetworks = {"raw",  "tcp", "xhttp",     "splithttp",   "kcp",     "mkcp",
                                  "grpc", "ws",  "websocket", "httpupgrade", "hysteria"};

// Compared as written, without lowering: "auto" passes, "Auto" does not.
constexpr std::array kXhttpModes = {"auto", "packet-up", "stream-up", "stream-one"};

constexpr std::array kMaskTypes = {"header-custom", "mkcp-legacy", "noise", "salamander",
                                   "sudoku",        "xdns",        "xicmp", "realm"};

// Comparing with a string_view compares characters rather than pointers. Case counts, so a caller
// that wants to ignore it lowers the value first.
template <size_t N>
bool oneOf(const std::array<const char*, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Both members are optional. A fingerprint that is present but empty passes too, which is not so
// for REALITY.
Problem tlsProblem(const ordered_json& tls, const XrayMessages& m) {
  if (const ordered_json* fp = member(tls, "fingerprint")) {
    if (!XrayCompat::isFingerprint(textOf(fp), false)) return refused(m, "fingerprint", textOf(fp));
  }
  if (const ordered_json* pins = member(tls, "pinnedPeerCertSha256")) {
    if (!XrayCompat::isCertPinList(textOf(pins)))
      return refused(m, "pinnedPeerCertSha256", textOf(pins));
  }
  return std::nullopt;
}

// Fingerprint and public key are required, since a missing one reads as empty and is refused. A
// missing short id passes as length 0; the last two members are checked only when present.
Problem realityProblem(const ordered_json& reality, const XrayMessages& m) {
  const std::string fp = textOf(member(reality, "fingerprint"));
  if (!XrayCompat::isFingerprint(fp, true)) return refused(m, "fingerprint REALITY", fp);
  const std::string key = textOf(member(reality, "publicKey"));
  if (key.empty()) return m.xrayRealityKeyEmpty;
  // An optional without a value never equals 32, so this one comparison refuses both malformed
  // text and a key of the wrong length.
  if (base64UrlLength(key) != 32u) return refused(m, "publicKey REALITY", key);
  const std::string shortId = textOf(member(reality, "shortId"));
  // The id is up to 8 bytes in hex pairs: "0123ab" passes as three bytes, "abc" fails on its odd
  // length.
  if (shortId.size() % 2 != 0 || shortId.size() > 16 || !allHex(shortId)) {
    // The short id works like a password: its length tells enough.
    return m.xrayRealityShortIdLength(std::to_string(shortId.size()));
  }
  if (const ordered_json* spider = member(reality, "spiderX")) {
    if (!textOf(spider).starts_with("/")) return refused(m, "spiderX REALITY", textOf(spider));
  }
  if (const ordered_json* verify = member(reality, "mldsa65Verify")) {
    // 1952 bytes take 2603 characters: 2603 * 3 / 4 rounds down to 1952.
    if (base64UrlLength(textOf(verify)) != 1952u)
      return refused(m, "mldsa65Verify REALITY", textOf(verify));
  }
  return std::nullopt;
}

// Only the "udp" list is examined; without it, or with null in its place, the mask passes.
Problem finalmaskProblem(const ordered_json& mask, const XrayMessages& m) {
  if (!mask.is_object()) return m.xrayFinalmaskNotObject;
  const ordered_json* udp = member(mask, "udp");
  if (!udp || udp->is_null()) return std::nullopt;
  if (!udp->is_array()) return m.xrayFinalmaskUdpNotList;
  // An item that is no object yields an empty type instead of an exception, so the refusal below
  // covers it as well.
  for (const auto& item : *udp) {
    const std::string type = textOf(member(item, "type"));
    if (!item.is_object() || !oneOf(kMaskTypes, type)) return refused(m, m.xrayFinalmaskType, type);
    const ordered_json* settings = member(item, "settings");
    if (settings && !settings->is_null() && !settings->is_object()) {
      return refused(m, m.xrayFinalmaskSettings, textOf(settings));
    }
  }
  return std::nullopt;
}

// The order decides which reason is reported when several values are bad: network and security
// come first, then the sections that depend on them.
Problem streamProblem(const ordered_json& stream, const XrayMessages& m) {
  // The network has to be there: a missing one becomes empty text, which is not in the list.
  const std::string network = asciiLower(textOf(member(stream, "network")));
  if (!oneOf(kNetworks, network)) return refused(m, "network", network);
  const std::string security = asciiLower(textOf(member(stream, "security")));
  if (security != "" && security != "none" && security != "tls" && security != "reality") {
    return refused(m, "security", security);
  }
  // REALITY goes only with raw, XHTTP and gRPC, under either of their names; "ws" with "reality"
  // is refused here although each is valid by itself.
  if (security == "reality" && network != "raw" && network != "tcp" && network != "xhttp" &&
      network != "splithttp" && network != "grpc") {
    return refused(m, m.xrayRealityNetwork, network);
  }
  // Checked whenever the section is present, whatever "security" says.
  if (const ordered_json* tls = member(stream, "tlsSettings")) {
    if (auto problem = tlsProblem(*tls, m)) return problem;
  }
  if (security == "reality") {
    // A missing section is replaced by an empty object, so it is refused for its missing
    // fingerprint rather than passing unnoticed.
    const ordered_json* reality = member(stream, "realitySettings");
    if (auto problem = realityProblem(reality ? *reality : ordered_json::object(), m))
      return problem;
  }
  if (const ordered_json* xhttp = member(stream, "xhttpSettings")) {
    const ordered_json* mode = member(*xhttp, "mode");
    // A mode at the top level wins; the one inside "extra" is read only when there is none. With
    // neither, nothing is checked.
    if (!mode) mode = member(*xhttp, "extra") ? member(*member(*xhttp, "extra"), "mode") : nullptr;
    if (mode && !oneOf(kXhttpModes, textOf(mode))) return refused(m, "mode XHTTP", textOf(mode));
  }
  if (const ordered_json* mask = member(stream, "finalmask")) return finalmaskProblem(*mask, m);
  return std::nullopt;
}

}  // namespace

// The length picks the rule: 1 to 30 characters may be anything, 32 to 36 must read as a UUID, and
// 0, 31 or more than 36 are refused.
bool XrayCompat::isUserId(std::string_view id) {
  if (!id.empty() && id.size() <= 30) return true;
  if (id.size() < 32 || id.size() > 36) return false;
  // Read as the core reads it: five hex groups, each optionally after one "-".
  for (size_t group : {8, 4, 4, 4, 12}) {
    if (!id.empty() && id.front() == '-') id.remove_prefix(1);
    // The length is tested before the prefix is removed, because remove_prefix beyond the end is
    // undefined behaviour. Both 32 bare digits and the 36-character form with four dashes pass.
    if (id.size() < group || !allHex(id.substr(0, group))) return false;
    id.remove_prefix(group);
  }
  return true;
}

// Accepts "none" or at least three parts joined by dots, the first three from fixed sets.
// "mlkem768x25519plus.native.0rtt" passes; empty text splits into one empty part and fails.
bool XrayCompat::isVlessEncryption(std::string_view encryption) {
  if (encryption == "none") return true;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // With <= a trailing dot still yields its empty last part. When no dot is left, end is clamped
  // to the size and start moves one past it, which ends the loop.
  while (start <= encryption.size()) {
    const size_t end = std::min(encryption.find('.', start), encryption.size());
    parts.push_back(encryption.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() < 3 || parts[0] != "mlkem768x25519plus") return false;
  if (parts[1] != "native" && parts[1] != "xorpub" && parts[1] != "random") return false;
  if (parts[2] != "1rtt" && parts[2] != "0rtt") return false;
  for (size_t i = 3; i < parts.size(); ++i) {
    // Parts under 20 characters are accepted as they are; a longer one must decode to 32 or 1184
    // bytes, that is 43 or 1579 characters.
    if (parts[i].size() < 20) continue;
    const auto length = base64UrlLength(parts[i]);
    if (length != 32u && length != 1184u) return false;
  }
  return true;
}

// Case is ignored. Empty text is fine for TLS but not for REALITY.
bool XrayCompat::isFingerprint(std::string_view fingerprint, bool reality) {
  static constexpr std::array kNames = {
      "chrome",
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
      "hellochrome_120_pq",
  };
  const std::string lower = asciiLower(fingerprint);
  if (lower.empty()) return !reality;
  // Has to come before the lookup: both names are in the list and valid for plain TLS.
  if (reality && (lower == "unsafe" || lower == "hellogolang")) return false;
  return oneOf(kNames, lower);
}

// Empty items are skipped, so an empty list, or one with a trailing comma, passes. One bad item
// refuses the whole list.
bool XrayCompat::isCertPinList(std::string_view pins) {
  size_t start = 0;
  while (start <= pins.size()) {
    const size_t end = std::min(pins.find(',', start), pins.size());
    const std::string_view item = text::trim(pins.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    std::string digits;
    for (char c : item) {
      if (c != ':') digits += c;
    }
    // 64 hex digits are the 32 bytes of a SHA-256 digest. The colons are gone by now, so the
    // 95-character form "AA:BB:..." passes too.
    if (digits.size() != 64 || !allHex(digits)) return false;
  }
  return true;
}

// Checks the method, then that a password exists, and only for the 2022 methods what the password
// holds. There it is a list of Base64 keys separated by colons.
std::optional<std::string> XrayCompat::shadowsocksProblem(std::string_view method,
                                                          std::string_view password,
                                                          const XrayMessages& m) {
  static constexpr std::array kClassic = {"aes-128-gcm",
                                          "aead_aes_128_gcm",
                                          "aes-256-gcm",
                                          "aead_aes_256_gcm",
                                          "chacha20-poly1305",
                                          "aead_chacha20_poly1305",
                                          "chacha20-ietf-poly1305",
                                          "xchacha20-poly1305",
                                          "aead_xchacha20_poly1305",
                                          "xchacha20-ietf-poly1305"};
  const bool is2022 = method == "2022-blake3-aes-128-gcm" || method == "2022-blake3-aes-256-gcm" ||
                      method == "2022-blake3-chacha20-poly1305";
  // Classic names match in any case, the 2022 names only exactly as written: "AES-128-GCM" passes,
  // "2022-BLAKE3-AES-128-GCM" does not.
  if (!is2022 && !oneOf(kClassic, asciiLower(method)))
    return refused(m, m.xrayShadowsocksMethod, method);
  if (password.empty()) return m.xrayShadowsocksPasswordEmpty;
  if (!is2022) return std::nullopt;
  const size_t keyBytes = method == "2022-blake3-aes-128-gcm" ? 16 : 32;
  // One colon means two keys. The chacha20 variant takes a single key, so a colon in its password
  // is refused before any decoding.
  const size_t keys = std::count(password.begin(), password.end(), ':') + 1;
  if (method == "2022-blake3-chacha20-poly1305" && keys != 1) {
    return m.xrayShadowsocks2022OneKey;
  }
  size_t start = 0;
  while (start <= password.size()) {
    const size_t end = std::min(password.find(':', start), password.size());
    const auto key = base64::decodeStrict(password.substr(start, end - start));
    // Every key in the list must reach the size; a longer one passes.
    if (!key || key->size() < keyBytes) {
      return m.xrayShadowsocks2022Key(std::to_string(keyBytes));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// A section that is absent is not checked. When both sections are bad, the settings problem is the
// one reported.
std::optional<std::string> XrayCompat::rejection(const ordered_json& outbound,
                                                 const XrayMessages& texts) {
  const std::string protocol = textOf(member(outbound, "protocol"));
  if (const ordered_json* settings = member(outbound, "settings")) {
    if (auto problem = settingsProblem(protocol, *settings, texts)) return problem;
  }
  if (const ordered_json* stream = member(outbound, "streamSettings"))
    return streamProblem(*stream, texts);
  return std::nullopt;
}

}  // namespace zelk
