#pragma once
// Writes what a window shows to a PNG file, for the gallery and the screens.
#include <gtkmm/window.h>

#include <string>

namespace zelk::ui::test {

inline bool writeScreenshot(Gtk::Window& window, const std::string& file) {
  const int w = window.get_allocated_width();
  const int h = window.get_allocated_height();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace zelk::ui::test
