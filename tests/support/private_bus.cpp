/*
 * Starts a dbus-daemon child, reads the address it prints and exports that as the process's
 * session bus. The address also tells whether the start worked: while it is empty, the environment
 * is left alone.
 */
#include "support/private_bus.hpp"

#include <gtest/gtest.h>

namespace zelk::test {

GSubprocess* startBusDaemon(const std::vector<std::string>& argv, std::string& address) {
  GSubprocessLauncher* launcher = childLauncher(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  GSubprocess* daemon = spawnChild(launcher, argv);
  g_object_unref(launcher);
  if (daemon == nullptr) return nullptr;
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
  // Blocks until the daemon prints its line or closes its output.
  gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  g_object_unref(out);
  if (line == nullptr) {
    ADD_FAILURE() << "dbus-daemon printed no address";
    // The child is still returned so that the caller can end it; `address` stays unchanged.
    return daemon;
  }
  address = line;
  g_free(line);
  return daemon;
}

PrivateBus::PrivateBus() {
  _daemon = startBusDaemon({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, _address);
  if (!_address.empty()) g_setenv("DBUS_SESSION_BUS_ADDRESS", _address.c_str(), TRUE);
}

PrivateBus::~PrivateBus() {
  // The process's shared connection to this bus ends here, not the process.
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // GIO's shared bus connections start with exit-on-close set, which would end the process if
    // the daemon went away first.
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_dbus_connection_close_sync(shared, nullptr, nullptr);
    g_object_unref(shared);
  }
  endChild(_daemon);
}

bool PrivateBus::waitForName(const char* name) const {
  // A connection of its own, so polling does not touch the process's shared one.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      _address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool owned = false;
  // 500 tries with 20 ms between them make the 10 s; a failed call counts as not owned.
  for (int i = 0; i < 500 && !owned; ++i) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (reply != nullptr) {
      gboolean has = FALSE;
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
      owned = has;
    }
    if (!owned) g_usleep(20000);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

}  // namespace zelk::test
