/*
 * Finds the window around a widget and picks a monitor, returning null when there is none.
 */
#include "window_util.hpp"

namespace zelk::platform {

GtkWindow* viewWindow(GtkWidget* view) {
  if (view == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  // For a widget outside any window, GTK returns the topmost ancestor or the widget itself, so the
  // result must be checked.
  return top != nullptr && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top)
                                                                             : nullptr;
}

GdkMonitor* monitorUnderPointer(GdkDisplay* display) {
  if (display == nullptr) return nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer != nullptr) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
  }
  // Reached without a pointer device or when no monitor matches its position.
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

}  // namespace zelk::platform
