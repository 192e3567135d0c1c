/*
 * Maps plug-in names to shared interface objects and hands out registrars, small objects that tie
 * one name to the registry. A register function reads the view through its registrar and publishes
 * its object under the registrar's name; later lookups search the same map and return borrowed
 * pointers. The map therefore has to outlive every use of a pointer it gave out.
 */
#include "platform/plugin_registry.h"

#include <map>
#include <string>

#include "plugin_registry_private.hpp"

struct _ZelkPluginRegistry {
  GObject parent_instance;
  ZelkView* view;  // not owned: the view owns the registry
  // Held by pointer because GObject allocates the struct as plain zeroed memory and runs no C++
  // constructors; init and finalize pair the new and delete. std::less<> lets find() take a
  // string_view without building a string.
  std::map<std::string, std::shared_ptr<zelk::platform::Plugin>, std::less<>>* plugins;
};

struct _ZelkPluginRegistrar {
  GObject parent_instance;
  ZelkPluginRegistry* registry;  // owned reference
  gchar* name;
};

G_DEFINE_TYPE(ZelkPluginRegistry, zelk_plugin_registry, G_TYPE_OBJECT)
G_DEFINE_TYPE(ZelkPluginRegistrar, zelk_plugin_registrar, G_TYPE_OBJECT)

static void zelk_plugin_registry_finalize(GObject* object) {
  delete ZELK_PLUGIN_REGISTRY(object)->plugins;
  G_OBJECT_CLASS(zelk_plugin_registry_parent_class)->finalize(object);
}

static void zelk_plugin_registry_class_init(ZelkPluginRegistryClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = zelk_plugin_registry_finalize;
}

static void zelk_plugin_registry_init(ZelkPluginRegistry* self) {
  self->plugins = new std::map<std::string, std::shared_ptr<zelk::platform::Plugin>, std::less<>>();
}

static void zelk_plugin_registrar_dispose(GObject* object) {
  // Dispose can run more than once, so the reference is dropped and the field set to null
  // together.
  g_clear_object(&ZELK_PLUGIN_REGISTRAR(object)->registry);
  G_OBJECT_CLASS(zelk_plugin_registrar_parent_class)->dispose(object);
}

static void zelk_plugin_registrar_finalize(GObject* object) {
  g_free(ZELK_PLUGIN_REGISTRAR(object)->name);
  G_OBJECT_CLASS(zelk_plugin_registrar_parent_class)->finalize(object);
}

static void zelk_plugin_registrar_class_init(ZelkPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = zelk_plugin_registrar_dispose;
  G_OBJECT_CLASS(klass)->finalize = zelk_plugin_registrar_finalize;
}

static void zelk_plugin_registrar_init(ZelkPluginRegistrar*) {}

ZelkPluginRegistry* zelk_plugin_registry_new(ZelkView* view) {
  auto* self = ZELK_PLUGIN_REGISTRY(g_object_new(zelk_plugin_registry_get_type(), nullptr));
  self->view = view;
  return self;
}

ZelkPluginRegistrar* zelk_plugin_registry_get_registrar_for_plugin(ZelkPluginRegistry* registry,
                                                                   const gchar* name) {
  g_return_val_if_fail(ZELK_IS_PLUGIN_REGISTRY(registry), nullptr);
  g_return_val_if_fail(name != nullptr, nullptr);
  auto* registrar = ZELK_PLUGIN_REGISTRAR(g_object_new(zelk_plugin_registrar_get_type(), nullptr));
  // The registrar's own reference keeps the map usable for as long as the registrar exists, even
  // if the caller lets go of the registry.
  registrar->registry = ZELK_PLUGIN_REGISTRY(g_object_ref(registry));
  registrar->name = g_strdup(name);
  return registrar;
}

ZelkView* zelk_plugin_registrar_get_view(ZelkPluginRegistrar* registrar) {
  g_return_val_if_fail(ZELK_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->registry->view;
}

const gchar* zelk_plugin_registrar_get_name(ZelkPluginRegistrar* registrar) {
  g_return_val_if_fail(ZELK_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->name;
}

namespace zelk::platform {

// Publishing again under the same name replaces the earlier object and drops the map's share of
// it, so raw pointers found before may no longer be valid.
void publishPlugin(ZelkPluginRegistrar* registrar, std::shared_ptr<Plugin> plugin) {
  g_return_if_fail(ZELK_IS_PLUGIN_REGISTRAR(registrar));
  (*registrar->registry->plugins)[registrar->name] = std::move(plugin);
}

Plugin* findPlugin(ZelkPluginRegistry* registry, std::string_view name) {
  g_return_val_if_fail(ZELK_IS_PLUGIN_REGISTRY(registry), nullptr);
  const auto it = registry->plugins->find(name);
  return it == registry->plugins->end() ? nullptr : it->second.get();
}

}  // namespace zelk::platform
