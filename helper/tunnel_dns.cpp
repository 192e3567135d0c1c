/*
 * Points systemd-resolved at the DNS server inside the tunnel for one network link, and undoes
 * that again. A caller looks the link up with find() and hands the result to apply(), which blocks
 * through a series of bus calls and either completes them all or asks for a revert and throws.
 * revert() needs only the index, so it works from a stored number after the device itself has
 * gone. Nothing is remembered here between calls; keeping the index for later is up to the caller.
 */
#include "helper/tunnel_dns.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "core/services/xray/helper_interface.hpp"
#include "helper/core_store.hpp"

namespace zelk::helper {
namespace {

constexpr const char* kResolved = "org.freedesktop.resolve1";
constexpr const char* kResolvedPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
// The limit holds for each call, not for a whole operation. apply() can make five calls in a row
// (name check, three settings, revert), so it may block for up to about 50 seconds.
constexpr int kTimeoutMs = 10000;
// The core's IPv6 network on the device (fdfe:dcba:9876::/126).
constexpr const char* kTunDnsV6Prefix = "fdfe:dcba:9876::";

// Builds the family number and raw address bytes in network order, 4 for IPv4 and 16 for IPv6. The
// parse result isn't checked, so the text must be a valid literal of that family. The returned
// variant is floating, and the builder it is added to takes it over.
GVariant* address(int family, const char* text) {
  unsigned char bytes[16] = {};
  inet_pton(family, text, bytes);
  return g_variant_new(
      "(i@ay)", family,
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, family == AF_INET ? 4 : 16, 1));
}

// One method of resolved's manager; false with `error` set when it failed.
bool callResolved(GDBusConnection* bus, const char* method, GVariant* arguments,
                  std::string* error) {
  GError* failure = nullptr;
  // The call takes over the floating arguments, so callers don't free them. The flag keeps the bus
  // from starting resolved just for this call; if it isn't running, the call fails.
  GVariant* reply = g_dbus_connection_call_sync(bus, kResolved, kResolvedPath, kManager, method,
                                                arguments, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kTimeoutMs, nullptr, &failure);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return true;
  }
  if (error != nullptr) *error = std::string(method) + ": " + failure->message;
  g_error_free(failure);
  return false;
}

}  // namespace

std::optional<TunnelLink> TunnelDns::find() {
  const unsigned index = if_nametoindex(kTunDevice);
  if (index == 0) return std::nullopt;
  TunnelLink link{static_cast<int>(index), false};
  ifaddrs* all = nullptr;
  // If the addresses can't be listed, the link is still returned with ipv6 false, and apply() then
  // sets only the IPv4 server.
  if (getifaddrs(&all) == 0) {
    for (ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
      // The list has one entry per address, so a device can appear several times, and some entries
      // carry no address at all.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6 ||
          g_strcmp0(entry->ifa_name, kTunDevice) != 0) {
        continue;
      }
      // The core's own IPv6 address, not a link-local one the system added:
      // only then does the IPv6 server answer inside the tunnel.
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                sizeof text);
      // For example, "fdfe:dcba:9876::1" matches, while a link-local "fe80::1" does not.
      if (g_str_has_prefix(text, kTunDnsV6Prefix)) link.ipv6 = true;
    }
    freeifaddrs(all);
  }
  return link;
}

// Asks the bus daemon rather than resolved, so the question doesn't start the service. A failed
// call counts as not running.
bool TunnelDns::resolverRunning(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kResolved), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void TunnelDns::apply(GDBusConnection* bus, const TunnelLink& link) {
  if (!resolverRunning(bus)) {
    throw GrantError(kErrorNoResolver,
                     "systemd-resolved is not running: DNS follows the system's settings");
  }
  GVariantBuilder servers;
  g_variant_builder_init(&servers, G_VARIANT_TYPE("a(iay)"));
  g_variant_builder_add_value(&servers, address(AF_INET, kTunDnsV4));
  if (link.ipv6) g_variant_builder_add_value(&servers, address(AF_INET6, kTunDnsV6));
  GVariantBuilder domains;
  g_variant_builder_init(&domains, G_VARIANT_TYPE("a(sb)"));
  g_variant_builder_add(&domains, "(sb)", ".", TRUE);

  std::string error;
  // The chain stops at the first refusal, so the error names the method that failed. Each
  // g_variant_new uses up its builder, which means a step never reached leaves its builder still
  // holding data.
  const bool done =
      callResolved(bus, "SetLinkDNS", g_variant_new("(ia(iay))", link.index, &servers), &error) &&
      callResolved(bus, "SetLinkDomains", g_variant_new("(ia(sb))", link.index, &domains),
                   &error) &&
      callResolved(bus, "SetLinkDefaultRoute", g_variant_new("(ib)", link.index, TRUE), &error);
  if (!done) {
    // Whatever part went through is taken back: half a setting would send
    // some names out of the uplink.
    g_variant_builder_clear(&servers);
    // Frees the domains when SetLinkDNS failed before they were used; clearing a builder that was
    // already consumed does nothing.
    g_variant_builder_clear(&domains);
    // Passing no error string keeps the message of the original failure for the exception below.
    callResolved(bus, "RevertLink", g_variant_new("(i)", link.index), nullptr);
    throw GrantError(kErrorFailed, "systemd-resolved refused the tunnel's DNS: " + error);
  }
}

// Interface indexes start at 1, so 0 or less names no link and nothing is sent. The callback uses
// no state of the caller; it only collects the reply and logs a failure, so the caller never
// learns of one.
void TunnelDns::revert(GDBusConnection* bus, int index) {
  if (index <= 0) return;
  g_dbus_connection_call(
      bus, kResolved, kResolvedPath, kManager, "RevertLink", g_variant_new("(i)", index), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        if (error != nullptr) {
          g_message("Could not revert the tunnel's DNS: %s", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

}  // namespace zelk::helper
