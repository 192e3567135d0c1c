#pragma once
// The tunnel link's DNS in systemd-resolved, over its D-Bus API: the DNS
// server our configuration serves inside the tunnel, the routing domain "."
// as route-only and the default route, so that every name is resolved
// through the tunnel rather than by the uplink's servers. The link is found
// by the tunnel device's fixed name; nothing comes from callers.
#include <gio/gio.h>

#include <optional>

namespace zelk::helper {

struct TunnelLink {
  int index = 0;
  bool ipv6 = false;  // the device has an IPv6 address: the IPv6 server too
};

class TunnelDns {
 public:
  // The tunnel's device as it is now, when it exists.
  static std::optional<TunnelLink> find();
  // Whether systemd-resolved holds its name on `bus`. Blocking.
  static bool resolverRunning(GDBusConnection* bus);
  // Sets the link's servers, domain and default route. Blocking (run off
  // the loop); throws GrantError(NoResolver) without resolved and
  // GrantError(Failed) when it refuses, after reverting what it took.
  static void apply(GDBusConnection* bus, const TunnelLink& link);
  // Gives the link back to the system's own settings. Does not wait; a link
  // that is gone already is nothing to revert.
  static void revert(GDBusConnection* bus, int index);
};

}  // namespace zelk::helper
