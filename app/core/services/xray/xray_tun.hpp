#pragma once
// The TUN device the core creates on Linux: its name, MTU, addresses and the
// routes the core installs (both IPv4 halves, IPv6 halves when the system has
// IPv6, and host routes to the system's own DNS servers so their queries enter
// the tunnel too).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/services/xray/helper_interface.hpp"

namespace zelk {

struct XrayTun {
  std::string name = helper::kTunDevice;
  int mtu = 1500;
  std::vector<std::string> gateway;
  std::vector<std::string> autoSystemRoutingTable;

  // `upstreams` are IP addresses; IPv6 ones are left out without `ipv6`.
  static XrayTun linux(const std::vector<std::string>& upstreams, bool ipv6);

  // The "tun-in" inbound; the configuration builder appends "sniffing".
  nlohmann::ordered_json inbound() const;

  bool operator==(const XrayTun&) const = default;
};

}  // namespace zelk
