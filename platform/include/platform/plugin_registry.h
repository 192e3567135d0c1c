#pragma once
// Plug-ins register through a registrar named after the plug-in; the module
// finds each plug-in's interface by that name later.
#include <glib-object.h>

G_BEGIN_DECLS

typedef struct _ZelkView ZelkView;

G_DECLARE_FINAL_TYPE(ZelkPluginRegistrar, zelk_plugin_registrar, ZELK, PLUGIN_REGISTRAR, GObject)
G_DECLARE_FINAL_TYPE(ZelkPluginRegistry, zelk_plugin_registry, ZELK, PLUGIN_REGISTRY, GObject)

// A new registrar (transfer full) for the plug-in registered under name.
ZelkPluginRegistrar* zelk_plugin_registry_get_registrar_for_plugin(ZelkPluginRegistry* registry,
                                                                   const gchar* name);

// The view the plug-in serves (transfer none); its toplevel is the window.
ZelkView* zelk_plugin_registrar_get_view(ZelkPluginRegistrar* registrar);
const gchar* zelk_plugin_registrar_get_name(ZelkPluginRegistrar* registrar);

G_END_DECLS
