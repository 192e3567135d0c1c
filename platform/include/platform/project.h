#pragma once
// The project a view runs: the arguments for the module's entry and where the
// module and its assets live (next to the executable: lib/ and assets/).
#include <glib-object.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(ZelkProject, zelk_project, ZELK, PROJECT, GObject)

ZelkProject* zelk_project_new(void);

// Copies the null-terminated vector (null for none); the module's entry gets
// exactly these strings.
void zelk_project_set_entry_arguments(ZelkProject* project, char** arguments);
// Never null: an empty vector when none were set. Owned by the project.
char** zelk_project_get_entry_arguments(ZelkProject* project);

// "<executable dir>/lib/libzelk_app.so" unless ZELK_MODULE_PATH names another file.
const gchar* zelk_project_get_module_path(ZelkProject* project);
// "<executable dir>": asset keys such as "assets/fonts/x.txt" resolve below it.
const gchar* zelk_project_get_assets_path(ZelkProject* project);

// Before the toolkit starts (the runner's first step): loads the module
// (it stays loaded for the view) and runs its optional preparation, which
// sets the process's message language while no other thread reads the
// environment. A module that cannot be loaded is left to the view to report.
void zelk_project_prepare_module(void);

G_END_DECLS
