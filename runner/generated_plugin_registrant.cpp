#include "generated_plugin_registrant.h"

#include "platform/link_receiver_plugin.h"
#include "platform/plugins.h"

namespace {

void register_plugin(ZelkPluginRegistry* registry, const gchar* name,
                     void (*register_with_registrar)(ZelkPluginRegistrar*)) {
  g_autoptr(ZelkPluginRegistrar) registrar =
      zelk_plugin_registry_get_registrar_for_plugin(registry, name);
  register_with_registrar(registrar);
}

}  // namespace

// The order is fixed: incoming links, web view, secret store, screen, tray,
// URL launcher, window manager, window to front.
void fl_register_plugins(ZelkPluginRegistry* registry) {
  // First: registering it may find another instance running and end this start.
  register_plugin(registry, "app_links", zelk_link_receiver_plugin_register_with_registrar);
  register_plugin(registry, "web_view", zelk_web_view_plugin_register_with_registrar);
  register_plugin(registry, "secure_storage", zelk_secret_store_plugin_register_with_registrar);
  register_plugin(registry, "screen_info", zelk_screen_info_plugin_register_with_registrar);
  register_plugin(registry, "tray", zelk_tray_plugin_register_with_registrar);
  register_plugin(registry, "url_launcher", zelk_url_launcher_plugin_register_with_registrar);
  register_plugin(registry, "window_manager", zelk_window_manager_plugin_register_with_registrar);
  register_plugin(registry, "window_to_front", zelk_window_to_front_plugin_register_with_registrar);
}
