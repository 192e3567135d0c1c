#pragma once
// One server share link -> one outbound object of the core's configuration,
// and the pinning of chosen outbounds' host names to addresses resolved in
// advance (so the tunnel does not need DNS to reach its own servers).
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/xray/link_text.hpp"

namespace zelk {

class XrayOutbound {
 public:
  // The outbound for a "vless://", "vmess://", "trojan://", "ss://",
  // "hysteria2://" or "hy2://" link, tagged `tag`; nothing for other schemes
  // and for VMess/Shadowsocks links without a usable server. Throws
  // linktext::LinkFormatError for a VLESS, Trojan or Hysteria2 link that is
  // not a readable URI or whose escapes do not decode to UTF-8.
  static std::optional<nlohmann::ordered_json> fromLink(std::string_view link,
                                                        const std::string& tag);

  // "streamSettings" of VLESS, VMess and Trojan: network, security and the
  // transport's own settings.
  static nlohmann::ordered_json _stream(const linktext::LinkParams& params, const std::string& host);

  // "1" and "true" exactly.
  static bool _truthy(const std::optional<std::string>& value);

  // Hysteria2's "finalmask": the "fm" JSON object, else a Salamander mask from
  // "obfs"/"obfs-password", else nothing.
  static std::optional<nlohmann::ordered_json> _finalmaskFromLink(const linktext::LinkParams& params);

  // The object holding "address" that pinning may rewrite: Hysteria2 with a
  // TLS server name, VLESS and Trojan over REALITY; nothing for the others.
  static nlohmann::ordered_json* _serverEntry(nlohmann::ordered_json& outbound);
};

}  // namespace zelk
