#pragma once
// One VPN server as the application knows it: the share link it came from and
// the few fields taken from that link for display and bookkeeping. The Xray
// configuration is built from `rawKey` and `id` alone; `id` is also the tag of
// the server's outbound, so it is unique within the stored list.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/date_time.hpp"

namespace zelk {

enum class ProfileProtocol { vless, hysteria2, trojan, tuic, shadowsocks, vmess };

inline constexpr ProfileProtocol kAllProfileProtocols[] = {
    ProfileProtocol::vless, ProfileProtocol::hysteria2,   ProfileProtocol::trojan,
    ProfileProtocol::tuic,  ProfileProtocol::shadowsocks, ProfileProtocol::vmess};

// The value name used in JSON and in ids: "vless", "hysteria2", ...
const char* profileProtocolName(ProfileProtocol protocol);
// The label shown to people: "VLESS", "Hysteria2", ...
const char* profileProtocolLabel(ProfileProtocol protocol);
// The protocol whose value name is exactly `name`.
std::optional<ProfileProtocol> profileProtocolFromName(std::string_view name);

// Field replacements for Profile::copyWith. An unset member keeps the old
// value. For the nullable fields the inner optional is the new value, so
// `.userId = std::optional<std::string>{}` clears the user id.
struct ProfileChanges {
  std::optional<std::string> id = {};
  std::optional<std::string> name = {};
  std::optional<ProfileProtocol> protocol = {};
  std::optional<std::string> host = {};
  std::optional<int64_t> port = {};
  std::optional<std::optional<std::string>> userId = {};
  std::optional<bool> tlsEnabled = {};
  std::optional<std::string> rawKey = {};
  std::optional<std::optional<DateTime>> expiresAt = {};
  std::optional<std::optional<std::string>> serverName = {};
  std::optional<std::optional<std::string>> subscriptionUrl = {};
  std::optional<std::optional<std::string>> subscriptionId = {};
};

struct Profile {
  std::string id;
  std::string name;
  ProfileProtocol protocol = ProfileProtocol::vless;
  std::string host;
  int64_t port = 0;
  std::optional<std::string> userId;
  bool tlsEnabled = true;
  std::string rawKey;
  std::optional<DateTime> expiresAt;
  std::optional<std::string> serverName;
  std::optional<std::string> subscriptionUrl;
  std::optional<std::string> subscriptionId;

  // A server of a subscription carries that subscription's non-empty id.
  bool belongsToSubscription() const { return subscriptionId && !subscriptionId->empty(); }

  Profile copyWith(const ProfileChanges& changes) const;

  // The twelve keys in field order; absent values as null, the expiry as a
  // local ISO-8601 date-time with milliseconds.
  nlohmann::ordered_json toJson() const;
  // Reads one stored profile. Missing or null keys take their defaults (a
  // missing name is "Untitled" in the active language); a value of the wrong
  // JSON type, or a record that is not an object, throws.
  static Profile fromJson(const nlohmann::ordered_json& json);

  // The stored list: a compact JSON array in list order.
  static std::string listToJson(const std::vector<Profile>& profiles);
  // Reads the stored list; the empty text is the empty list. Throws on text
  // that is not a JSON array of readable profiles.
  static std::vector<Profile> listFromJson(std::string_view text);

  bool operator==(const Profile&) const = default;
};

}  // namespace zelk
