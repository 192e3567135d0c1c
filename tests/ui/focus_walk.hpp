#pragma once
// The keyboard as a user's hands: real key events through GTK's own event
// path (so bindings, focus-visible and key handlers all run as they would),
// a walk of the focus chain with Tab or Shift+Tab, and a look at whether a
// control shows its focus (its surroundings rendered focused and unfocused
// must differ).
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace zelk::ui::test {

// Sends a key press and release of `keyval` to the window, as the keyboard
// would. Shift+Tab is GDK_KEY_ISO_Left_Tab with GDK_SHIFT_MASK.
inline void pressKey(Gtk::Window& window, guint keyval, guint state = 0) {
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  const guint physical = keyval == GDK_KEY_ISO_Left_Tab ? GDK_KEY_Tab : keyval;
  gdk_keymap_get_entries_for_keyval(keymap, physical, &keys, &count);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = count > 0 ? guint16(keys[0].keycode) : 0;
    event->key.group = count > 0 ? guint8(keys[0].group) : 0;
    if (keyboard != nullptr) gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// What a person reads a control as, for messages.
inline std::string describe(Gtk::Widget* widget) {
  if (widget == nullptr) return "(nothing)";
  std::string text = G_OBJECT_TYPE_NAME(widget->gobj());
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget->gobj()));
  if (name != nullptr && *name != '\0') text += " \"" + std::string(name) + "\"";
  return text;
}

struct FocusWalk {
  std::vector<Gtk::Widget*> order;  // from the first focused control on
  bool wentRound = false;           // came back to the first
  std::string fault;                // a trap or a loss of focus, else empty
};

// Presses Tab (or Shift+Tab) until the focus comes back to where the walk
// began. A control seen twice before that, or a press that does not move
// the focus, is a trap; no focus is a loss.
// `settle` runs the loop between presses.
inline FocusWalk walkFocus(Gtk::Window& window, bool backward, const std::function<void()>& settle,
                           size_t limit = 400) {
  FocusWalk walk;
  const guint key = backward ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
  const guint state = backward ? GDK_SHIFT_MASK : 0;
  for (size_t i = 0; i < limit; ++i) {
    pressKey(window, key, state);
    settle();
    Gtk::Widget* focus = window.get_focus();
    if (focus == nullptr) {
      walk.fault =
          "the focus was lost after " + describe(walk.order.empty() ? nullptr : walk.order.back());
      return walk;
    }
    // A key that leaves the focus where it was is a trap too (else one
    // stuck control would count as a round of one).
    if (!walk.order.empty() && focus == walk.order.back()) {
      walk.fault = "trapped: the focus stayed on " + describe(focus);
      return walk;
    }
    if (!walk.order.empty() && focus == walk.order.front()) {
      walk.wentRound = true;
      return walk;
    }
    if (std::find(walk.order.begin(), walk.order.end(), focus) != walk.order.end()) {
      walk.fault = "trapped: " + describe(focus) + " came again before the first control";
      return walk;
    }
    walk.order.push_back(focus);
  }
  walk.fault = "no way round in " + std::to_string(limit) + " presses";
  return walk;
}

// What the window draws now around `widget` (its bounds grown by `margin`,
// where outer rings are drawn). The caller destroys the surface.
inline cairo_surface_t* renderAround(Gtk::Window& window, Gtk::Widget& widget, int margin) {
  int x = 0, y = 0;
  widget.translate_coordinates(window, 0, 0, x, y);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, widget.get_allocated_width() + 2 * margin,
                                 widget.get_allocated_height() + 2 * margin);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, -(x - margin), -(y - margin));
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

// The pixels of renderAround.
inline std::vector<uint32_t> pixelsAround(Gtk::Window& window, Gtk::Widget& widget,
                                          int margin = 8) {
  cairo_surface_t* surface = renderAround(window, widget, margin);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  std::vector<uint32_t> pixels;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < h; ++row) {
    const auto* line = reinterpret_cast<const uint32_t*>(data + row * stride);
    pixels.insert(pixels.end(), line, line + w);
  }
  cairo_surface_destroy(surface);
  return pixels;
}

// Writes the window's pixels around `widget` to a PNG file.
inline bool writeAround(Gtk::Window& window, Gtk::Widget& widget, const std::string& file,
                        int margin = 24) {
  cairo_surface_t* surface = renderAround(window, widget, margin);
  const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// Whether the focused `widget` looks different without the focus. The
// focus comes back to it afterwards.
inline bool showsFocus(Gtk::Window& window, Gtk::Widget& widget,
                       const std::function<void()>& settle) {
  const std::vector<uint32_t> focused = pixelsAround(window, widget);
  window.unset_focus();
  settle();
  const std::vector<uint32_t> unfocused = pixelsAround(window, widget);
  widget.grab_focus();
  settle();
  return focused != unfocused;
}

// Whether the user can see the widget: drawn, and at least partly inside
// the window and every scrolled view around it.
inline bool onScreen(Gtk::Window& window, Gtk::Widget& widget) {
  if (!widget.get_is_drawable()) return false;
  const auto inside = [&widget](Gtk::Widget& area) {
    int x = 0, y = 0;
    widget.translate_coordinates(area, 0, 0, x, y);
    return x + widget.get_allocated_width() > 0 && y + widget.get_allocated_height() > 0 &&
           x < area.get_allocated_width() && y < area.get_allocated_height();
  };
  for (Gtk::Widget* w = widget.get_parent(); w != nullptr; w = w->get_parent()) {
    if (GTK_IS_SCROLLED_WINDOW(w->gobj()) && !inside(*w)) return false;
  }
  return inside(window);
}

}  // namespace zelk::ui::test
