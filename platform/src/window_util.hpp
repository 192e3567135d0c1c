#pragma once
// Helpers the window plug-ins share.
#include <gtk/gtk.h>

namespace zelk::platform {

// The view's top-level window, or null when it is not (or no longer) in one.
GtkWindow* viewWindow(GtkWidget* view);

// The monitor that holds the mouse pointer, else the primary one, else the first.
GdkMonitor* monitorUnderPointer(GdkDisplay* display);

}  // namespace zelk::platform
