#pragma once
// Classifies one pasted, scanned or opened input: a server share link, a
// subscription URL, another VPN client's link that wraps one of these, or
// nothing usable. Stateless.
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

enum class KeyType {
  unknown,
  vless,
  hysteria2,
  hy2,
  trojan,
  tuic,
  shadowsocks,
  vmess,
  subscription
};

// "unknown", "vless", ..., "subscription".
const char* keyTypeName(KeyType type);

struct ParsedKey {
  std::string value;  // the trimmed input, or the unwrapped inner link
  KeyType type = KeyType::unknown;

  bool operator==(const ParsedKey&) const = default;
};

class KeyParser {
 public:
  // Throws uri::UriFormatError only for a malformed percent escape inside a
  // wrapped client link; everything else yields a classification.
  static ParsedKey parse(std::string_view text);

 private:
  // The link inside another client's link ("happ://add/...", "hiddify://
  // import?url=..."), or nothing when the text is no such link.
  static std::optional<std::string> _unwrapClientDeepLink(std::string_view text);
};

}  // namespace zelk
