#pragma once
// The kill switch's nftables table: one table of ours ("dovo_vur", family
// inet, so IPv4 and IPv6 alike) whose output and forward chains let out only
// loopback, the tunnel's device, the core's marked sockets, what the uplink
// itself needs (DHCP, DHCPv6, router and neighbour discovery) and, when
// allowed, the local network; DNS anywhere but the tunnel and everything
// else is rejected. Every rule comes from fixed constants; no caller text
// reaches it. Each change is one nftables transaction: a switch between the
// two forms of the table never leaves a moment without one.
#include <string>

namespace zelk::helper {

inline constexpr const char* kTableName = "dovo_vur";

class Firewall {
 public:
  // Puts the table in place, replacing ours if there is one. Throws
  // GrantError(Firewall) with nftables' message.
  static void block(bool allowLocalNetwork);
  // Removes our table; nothing when there is none. Throws GrantError(Firewall).
  static void unblock();
  // Whether our table is in place.
  static bool blocked();

  // The transaction block() runs, as libnftables JSON.
  static std::string blockDocument(bool allowLocalNetwork);
};

}  // namespace zelk::helper
