// dovo-vur-helper: the small root service that does what the app may not.
// Started by the system bus on demand; exits when idle.
#include <gio/gio.h>

#include <cstdio>

#include "core/services/xray/helper_interface.hpp"
#include "helper/helper_service.hpp"

// Exits with 2 for bad options, 1 when the bus is missing or the service can't start, and 0 once
// the loop has run, even if it ended because the name was taken or the bus closed.
int main(int argc, char** argv) {
  using namespace zelk::helper;
  HelperOptions options;
  gchar* stateDir = nullptr;
  gchar* runDir = nullptr;
  gchar* packageCore = nullptr;
  int idle = options.idleSeconds;
  // The parser writes through these pointers. An option that isn't given leaves its string null,
  // and idle keeps the default set above. The empty entry ends the table.
  const GOptionEntry entries[] = {
      {"state-dir", 0, 0, G_OPTION_ARG_FILENAME, &stateDir, "Folder of trusted cores", "DIR"},
      {"run-dir", 0, 0, G_OPTION_ARG_FILENAME, &runDir, "Folder of session records", "DIR"},
      {"package-core", 0, 0, G_OPTION_ARG_FILENAME, &packageCore, "The package's core", "FILE"},
      {"idle-exit", 0, 0, G_OPTION_ARG_INT, &idle, "Seconds idle before exiting", "S"},
      {}};
  GOptionContext* context = g_option_context_new("- Dovo VUR's privileged helper");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError* error = nullptr;
  const bool parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", error->message);
    g_error_free(error);
    return 2;
  }
  if (stateDir != nullptr) options.stateDir = stateDir;
  if (runDir != nullptr) options.runDir = runDir;
  if (packageCore != nullptr) options.packageCore = packageCore;
  // Zero and negative values become 1: 45 stays 45, while 0 and -5 both give 1.
  options.idleSeconds = idle > 0 ? idle : 1;
  g_free(stateDir);
  g_free(runDir);
  g_free(packageCore);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "No system bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  // By default GLib ends the process when a connection from g_bus_get_sync closes. With that off,
  // the closed signal below quits the loop instead, and the service's destructor still runs.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  {
    // The inner block destroys the service before the bus and the loop it was given are released.
    HelperService service(bus, options, loop);
    // The object is in place before the name is taken: a call that started
    // this process finds it.
    if (!service.start(&error)) {
      std::fprintf(stderr, "%s\n", error->message);
      g_error_free(error);
      status = 1;
    } else {
      g_signal_connect_swapped(bus, "closed", G_CALLBACK(g_main_loop_quit), loop);
      // Without queueing, a name that another process owns leads to the lost handler rather than a
      // wait for its release.
      const guint owner = g_bus_own_name_on_connection(
          bus, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
          +[](GDBusConnection*, const gchar* name, gpointer data) {
            std::fprintf(stderr, "Could not own %s\n", name);
            g_main_loop_quit(static_cast<GMainLoop*>(data));
          },
          loop, nullptr);
      g_main_loop_run(loop);
      g_bus_unown_name(owner);
    }
  }
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  g_main_loop_unref(loop);
  return status;
}
