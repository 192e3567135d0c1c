/*
 * Answers questions about monitors and the pointer by asking GDK afresh on each call, so a monitor
 * plugged in later appears in the next answer. A display's id is its position in GDK's list,
 * written as text, which means that ids can shift when monitors come and go. Without a default
 * display the list is empty and the single answers are nullopt.
 */
#include <gtk/gtk.h>

#include "platform/plugins.h"
#include "platform/screen_info.hpp"
#include "window_util.hpp"

namespace zelk::platform {
namespace {

ScreenRect toRect(const GdkRectangle& r) {
  return {r.x, r.y, r.width, r.height};
}

DisplayInfo describe(GdkMonitor* monitor, int index) {
  DisplayInfo info;
  info.id = std::to_string(index);
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  info.bounds = toRect(r);
  gdk_monitor_get_workarea(monitor, &r);
  info.visible = toRect(r);
  info.scaleFactor = gdk_monitor_get_scale_factor(monitor);
  return info;
}

int indexOf(GdkDisplay* display, GdkMonitor* monitor) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  // A monitor that is not in the list gets 0, the same id as the first one.
  return 0;
}

class GdkScreenInfo final : public ScreenInfo {
 public:
  std::vector<DisplayInfo> displays() const override {
    std::vector<DisplayInfo> result;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return result;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      result.push_back(describe(gdk_display_get_monitor(display, i), i));
    return result;
  }

  std::optional<DisplayInfo> primaryDisplay() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    // GDK names no primary monitor on some systems, Wayland among them; the first in the list then
    // takes its place.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    return describe(monitor, indexOf(display, monitor));
  }

  std::optional<ScreenPoint> cursorScreenPoint() const override {
    GdkDisplay* display = gdk_display_get_default();
    // Each link of the chain may be missing, for instance on a seat without a pointer, and the
    // null is passed down to the one check below.
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::nullopt;
    ScreenPoint p;
    gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
    return p;
  }
};

}  // namespace
}  // namespace zelk::platform

void zelk_screen_info_plugin_register_with_registrar(ZelkPluginRegistrar* registrar) {
  zelk::platform::publishPlugin(registrar, std::make_shared<zelk::platform::GdkScreenInfo>());
}
