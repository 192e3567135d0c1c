/*
 * Converts server profiles to and from their stored JSON and maps protocols to names. toJson and
 * fromJson mirror each other key by key through the json_fields helpers, and the list functions
 * apply them to each record in turn. Protocol names written by toJson are read back by
 * profileProtocolFromName, so a changed name would no longer match records already stored.
 */
#include "core/features/profiles/profile.hpp"

#include <nlohmann/json.hpp>

#include "core/features/profiles/json_fields.hpp"
#include "core/l10n/l10n.hpp"

namespace zelk {

using json_fields::Json;

namespace {

struct ProtocolNames {
  const char* name;
  const char* label;
};

// Indexed by the enumeration's value, in declaration order.
constexpr ProtocolNames kProtocolNames[] = {
    {"vless", "VLESS"}, {"hysteria2", "Hysteria2"},     {"trojan", "Trojan"},
    {"tuic", "TUIC"},   {"shadowsocks", "Shadowsocks"}, {"vmess", "VMess"},
};

}  // namespace

// The enumeration value is the index, so a new protocol needs its row at the same position in the
// table, and an entry in kAllProfileProtocols to be found by name.
const char* profileProtocolName(ProfileProtocol protocol) {
  return kProtocolNames[static_cast<size_t>(protocol)].name;
}

const char* profileProtocolLabel(ProfileProtocol protocol) {
  return kProtocolNames[static_cast<size_t>(protocol)].label;
}

std::optional<ProfileProtocol> profileProtocolFromName(std::string_view name) {
  for (const auto p : kAllProfileProtocols) {
    if (name == profileProtocolName(p)) return p;
  }
  return std::nullopt;
}

// Each test asks whether a change was given, not whether it holds a value: for userId or expiresAt
// the dereference yields the inner optional, which may clear the field. A field added to Profile
// needs a line here, in toJson and in fromJson.
Profile Profile::copyWith(const ProfileChanges& c) const {
  Profile p = *this;
  if (c.id) p.id = *c.id;
  if (c.name) p.name = *c.name;
  if (c.protocol) p.protocol = *c.protocol;
  if (c.host) p.host = *c.host;
  if (c.port) p.port = *c.port;
  if (c.userId) p.userId = *c.userId;
  if (c.tlsEnabled) p.tlsEnabled = *c.tlsEnabled;
  if (c.rawKey) p.rawKey = *c.rawKey;
  if (c.expiresAt) p.expiresAt = *c.expiresAt;
  if (c.serverName) p.serverName = *c.serverName;
  if (c.subscriptionUrl) p.subscriptionUrl = *c.subscriptionUrl;
  if (c.subscriptionId) p.subscriptionId = *c.subscriptionId;
  return p;
}

Json Profile::toJson() const {
  using namespace json_fields;
  // The ordered JSON type keeps insertion order, so the assignments below fix the order of keys in
  // the stored text.
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["protocol"] = profileProtocolName(protocol);
  j["host"] = host;
  j["port"] = port;
  j["userId"] = textOrNull(userId);
  j["tlsEnabled"] = tlsEnabled;
  j["rawKey"] = rawKey;
  j["expiresAt"] = dateOrNull(expiresAt);
  j["serverName"] = textOrNull(serverName);
  j["subscriptionUrl"] = textOrNull(subscriptionUrl);
  j["subscriptionId"] = textOrNull(subscriptionId);
  return j;
}

Profile Profile::fromJson(const Json& json) {
  using namespace json_fields;
  Profile p;
  p.id = optText(json, "id").value_or("");
  auto name = optText(json, "name");
  // An absent name gets the placeholder, while a stored empty name stays empty.
  p.name = name ? std::move(*name) : L10n::s().profileUntitled;
  const auto protocol = optText(json, "protocol");
  // An unknown protocol name falls back to vless and keeps the record readable; a value that is
  // not a text has already thrown in optText.
  p.protocol = protocol ? profileProtocolFromName(*protocol).value_or(ProfileProtocol::vless)
                        : ProfileProtocol::vless;
  p.host = optText(json, "host").value_or("");
  p.port = optInt(json, "port").value_or(0);
  p.userId = optText(json, "userId");
  p.tlsEnabled = optBool(json, "tlsEnabled").value_or(true);
  p.rawKey = optText(json, "rawKey").value_or("");
  p.expiresAt = optDate(json, "expiresAt");
  p.serverName = optText(json, "serverName");
  p.subscriptionUrl = optText(json, "subscriptionUrl");
  p.subscriptionId = optText(json, "subscriptionId");
  return p;
}

std::string Profile::listToJson(const std::vector<Profile>& profiles) {
  return json_fields::listToJson(profiles);
}

std::vector<Profile> Profile::listFromJson(std::string_view text) {
  // The record type cannot be deduced from the text, so it is named here.
  return json_fields::listFromJson<Profile>(text);
}

}  // namespace zelk
