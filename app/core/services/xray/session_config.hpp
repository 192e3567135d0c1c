#pragma once
// The configuration text the core runs a session with: the builder's document,
// its Reality and Hysteria2 host names pinned to addresses, written as compact
// JSON. The VPN service writes this text for the engine.
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/services/vpn_session.hpp"
#include "core/services/xray/xray_outbound.hpp"
#include "core/services/xray/xray_tun.hpp"

namespace zelk {

struct SessionConfigOptions {
  XrayTun tun;                      // the platform's TUN description
  bool pin = true;                  // resolve pinned host names in advance
  XrayOutbound::HostLookup lookup;  // how; empty = the system resolver (GIO)
  bool stripGeo = false;            // drop every geo rule (when the geo files are missing)
};

struct SessionConfig {
  std::string json;                    // compact, keys in the builder's order
  std::vector<std::string> builtTags;  // the servers that made an outbound
};

// Builds, pins (when asked), strips (when asked) and serialises. The builder's
// StateError (no server could be built) propagates; nothing else throws.
Task<SessionConfig> buildSessionConfig(VpnSession session, SessionConfigOptions options);

}  // namespace zelk
