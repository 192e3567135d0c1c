/*
 * Declares one C-linkage entry point per built-in plug-in; each takes the registrar that carries
 * the plug-in's name and leads to its view, so a caller makes a separate registrar for each
 * function it calls.
 */
#pragma once
// Register functions of the plug-ins built into the platform layer.
#include "platform/plugin_registry.h"

G_BEGIN_DECLS

void zelk_web_view_plugin_register_with_registrar(ZelkPluginRegistrar* registrar);
void zelk_secret_store_plugin_register_with_registrar(ZelkPluginRegistrar* registrar);
void zelk_screen_info_plugin_register_with_registrar(ZelkPluginRegistrar* registrar);
void zelk_tray_plugin_register_with_registrar(ZelkPluginRegistrar* registrar);
void zelk_url_launcher_plugin_register_with_registrar(ZelkPluginRegistrar* registrar);
void zelk_window_manager_plugin_register_with_registrar(ZelkPluginRegistrar* registrar);
void zelk_window_to_front_plugin_register_with_registrar(ZelkPluginRegistrar* registrar);

G_END_DECLS
