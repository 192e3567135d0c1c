/*
 * Holds the start settings of one application: the path of its module library, the assets folder
 * and the arguments handed to the module's entry. The two paths are worked out once, when the
 * object is made, from the environment and the executable's place; the arguments can be replaced
 * later. The prepare function needs no object: it repeats the same path lookup, loads the module
 * ahead of the view and runs its optional prepare hook.
 */
#include "platform/project.h"

#include <gio/gio.h>
#include <gmodule.h>

#include "platform/module_host.hpp"

struct _ZelkProject {
  GObject parent_instance;
  char** entry_arguments;
  gchar* module_path;
  gchar* assets_path;
};

G_DEFINE_TYPE(ZelkProject, zelk_project, G_TYPE_OBJECT)

namespace {

// The directory of the running executable, so that the packaged layout works
// wherever it is unpacked.
gchar* executableDir() {
  g_autoptr(GError) error = nullptr;
  // The link leads to the running binary whatever name it was started by; if it cannot be read,
  // the current directory stands in, so the result can be used without a null check.
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", &error);
  if (exe == nullptr) return g_get_current_dir();
  return g_path_get_dirname(exe);
}

// ZELK_MODULE_PATH, else lib/libzelk_app.so beside the executable.
gchar* modulePath(const gchar* dir) {
  const gchar* module = g_getenv("ZELK_MODULE_PATH");
  return module != nullptr && *module != '\0'
             ? g_strdup(module)
             : g_build_filename(dir, "lib", "libzelk_app.so", nullptr);
}

}  // namespace

static void zelk_project_finalize(GObject* object) {
  ZelkProject* self = ZELK_PROJECT(object);
  g_strfreev(self->entry_arguments);
  g_free(self->module_path);
  g_free(self->assets_path);
  G_OBJECT_CLASS(zelk_project_parent_class)->finalize(object);
}

static void zelk_project_class_init(ZelkProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = zelk_project_finalize;
}

static void zelk_project_init(ZelkProject* self) {
  g_autofree gchar* dir = executableDir();
  self->module_path = modulePath(dir);
  self->assets_path = g_strdup(dir);
  // One null pointer, the end mark alone: an empty list rather than a null one.
  self->entry_arguments = g_new0(char*, 1);
}

ZelkProject* zelk_project_new(void) {
  return ZELK_PROJECT(g_object_new(zelk_project_get_type(), nullptr));
}

void zelk_project_set_entry_arguments(ZelkProject* self, char** arguments) {
  g_return_if_fail(ZELK_IS_PROJECT(self));
  g_strfreev(self->entry_arguments);
  self->entry_arguments = arguments != nullptr ? g_strdupv(arguments) : g_new0(char*, 1);
}

char** zelk_project_get_entry_arguments(ZelkProject* self) {
  g_return_val_if_fail(ZELK_IS_PROJECT(self), nullptr);
  return self->entry_arguments;
}

const gchar* zelk_project_get_module_path(ZelkProject* self) {
  g_return_val_if_fail(ZELK_IS_PROJECT(self), nullptr);
  return self->module_path;
}

const gchar* zelk_project_get_assets_path(ZelkProject* self) {
  g_return_val_if_fail(ZELK_IS_PROJECT(self), nullptr);
  return self->assets_path;
}

void zelk_project_prepare_module(void) {
  g_autofree gchar* dir = executableDir();
  g_autofree gchar* path = modulePath(dir);
  GModule* module = g_module_open(path, G_MODULE_BIND_LOCAL);
  // Quiet on purpose of the flow: the view opens the module again and reports a failure there.
  if (module == nullptr) return;
  g_module_make_resident(module);
  gpointer symbol = nullptr;
  if (g_module_symbol(module, zelk::platform::kModulePrepareSymbol, &symbol) && symbol != nullptr)
    reinterpret_cast<zelk::platform::ModulePrepare>(symbol)();
}
