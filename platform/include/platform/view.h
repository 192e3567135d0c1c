#pragma once
// The widget that hosts the application module. Once realised it loads the
// module named by its project, calls the module's entry with the project's
// entry arguments on the next turn of the main loop (after the plug-ins are
// registered) and shows whatever root widget the module hands back.
// Signal "first-frame" (no arguments) fires once, on the turn after the module
// handed over its root widget, with the root measured and ready to draw (a
// hidden window gets no frames to wait for). The view paints its background
// colour under the root, and alone before it.
#include <gtk/gtk.h>

#include "platform/plugin_registry.h"
#include "platform/project.h"

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(ZelkView, zelk_view, ZELK, VIEW, GtkBin)

ZelkView* zelk_view_new(ZelkProject* project);
void zelk_view_set_background_color(ZelkView* view, const GdkRGBA* color);
// Owned by the view (transfer none).
ZelkPluginRegistry* zelk_view_get_registry(ZelkView* view);
// The project the view runs (transfer none).
ZelkProject* zelk_view_get_project(ZelkView* view);
// True once "first-frame" has fired.
gboolean zelk_view_has_first_frame(ZelkView* view);

G_END_DECLS
