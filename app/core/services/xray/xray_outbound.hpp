#pragma once
// One server share link -> one outbound object of the core's configuration,
// and the pinning of chosen outbounds' host names to addresses resolved in
// advance (so the tunnel does not need DNS to reach its own servers).
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/utils/link_text.hpp"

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

  // Resolves a host name: its addresses as text, or throws.
  using HostLookup = std::function<Task<std::vector<std::string>>(std::string host)>;

  // Replaces the host names of REALITY (VLESS, Trojan) and Hysteria2 outbounds
  // in the "outbounds" list by the first address each name resolves to, all
  // names at once, one lookup per name, each within 3 seconds. A REALITY
  // outbound without a server name first gets its host name as server name,
  // so the handshake still carries it. Never fails: a name that does not
  // resolve stays and gets one log line. `outbounds` must outlive the task.
  static Task<void> pinAddresses(nlohmann::ordered_json* outbounds, HostLookup lookup);

  static constexpr std::chrono::milliseconds kLookupLimit{3000};

 private:
  friend struct XrayOutboundTestAccess;

  // "1" and "true" exactly.
  static bool _truthy(const std::optional<std::string>& value);

  // The object holding "address" that pinning may rewrite: Hysteria2 with a
  // TLS server name, VLESS and Trojan over REALITY; nothing for the others.
  static nlohmann::ordered_json* _serverEntry(nlohmann::ordered_json& outbound);
};

}  // namespace zelk
