#pragma once
// Turns text that holds one or many share links (a pasted key, a list of
// lines, or a subscription body, plain or Base64) into profiles with stable
// ids and display names. Stateless; never throws for bad content: a link that
// cannot be used is skipped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/features/profiles/profile.hpp"

namespace zelk {

// What is copied into every profile made from one input.
struct ProfileOrigin {
  std::optional<DateTime> expiresAt = {};
  std::optional<std::string> subscriptionId = {};
  std::optional<std::string> subscriptionUrl = {};
};

class ProfileFactory {
 public:
  // Profiles in the order their links occur. The same link twice gives two
  // profiles with the same id (see withoutDuplicateIds).
  static std::vector<Profile> fromAllKeys(std::string_view text, const ProfileOrigin& origin = {});

  // The list with later profiles of an already seen id dropped, so that every
  // id (and with it every outbound tag) is unique.
  static std::vector<Profile> withoutDuplicateIds(std::vector<Profile> profiles);

 private:
  friend struct ProfileFactoryTestAccess;

  // The protocol of a share link by its scheme prefix ("hy2://" is hysteria2).
  static std::optional<ProfileProtocol> _protocolFromLink(std::string_view link);

  // One profile from one trimmed link, or nothing.
  static std::optional<Profile> _buildProfile(std::string_view link, const ProfileOrigin& origin);

  // The links of a body: scheme-prefixed lines of the plain text or, when it
  // has none, of the text decoded from Base64.
  static std::vector<std::string_view> _scanLinks(std::string_view text);
  static std::optional<std::string> _tryDecodeBase64(std::string_view text);
};

}  // namespace zelk
