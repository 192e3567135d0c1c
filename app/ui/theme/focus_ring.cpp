/*
 * Strokes keyboard-focus rings for widgets, using the widget's own Cairo context. A widget calls
 * allocate() when it is sized, which widens its clip for an outer ring, and draw() after its own
 * painting. draw() hooks the window on first use, asks shows() and strokes the outline; the hooks
 * queue the redraws that make a ring appear or vanish. followFocus() uses the same painter for a
 * scrolled view.
 */
#include "ui/theme/focus_ring.hpp"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "ui/theme/app_theme.hpp"

namespace zelk::ui {
namespace {

constexpr const char* kWatchKey = "zelk-focus-ring-watch";

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                 double r) {
  // Held between zero and half the shorter side: too large a radius gives a pill, a negative one
  // gives square corners.
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

bool FocusRingPainter::shows(Gtk::Widget& widget) {
  // The window's focus widget, whether or not the window is active: as the
  // FocusRing wrapper does.
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
  return window != nullptr && window->get_focus() == &widget && window->get_focus_visible();
}

void FocusRingPainter::watchWindow(Gtk::Window& window) {
  if (window.get_data(kWatchKey) != nullptr) return;
  // Marks the window as hooked; draw() comes here on every redraw and would otherwise add the
  // handlers again each time.
  window.set_data(kWatchKey, reinterpret_cast<void*>(1));
  // GTK only ever turns focus-visible on, at a key press.
  window.signal_event().connect(
      [&window](GdkEvent* event) {
        GdkDevice* device = gdk_event_get_source_device(event);
        const bool touch =
            event->type == GDK_TOUCH_BEGIN ||
            (device != nullptr && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN);
        if (touch) window.set_focus_visible(false);
        return false;
      },
      false);
  // GTK redraws neither on a change of mode nor, in an inactive window, on
  // a change of focus.
  window.property_focus_visible().signal_changed().connect([&window] { window.queue_draw(); });
  window.signal_set_focus().connect([&window](Gtk::Widget*) { window.queue_draw(); });
}

void FocusRingPainter::allocate(Gtk::Widget& widget) const {
  if (_style.inside) return;
  // A gap of 4 and a thickness of 3 end 7 outside the widget, plus one spare pixel: 8. A 100 x 40
  // widget so gets a ring area of 116 x 56.
  const int extent = int(std::ceil(_style.gap + _style.thickness)) + 1;
  GtkAllocation own;
  gtk_widget_get_allocation(widget.gobj(), &own);
  GdkRectangle clip;
  gtk_widget_get_clip(widget.gobj(), &clip);
  GdkRectangle ring{own.x - extent, own.y - extent, own.width + 2 * extent,
                    own.height + 2 * extent};
  gdk_rectangle_union(&clip, &ring, &clip);
  gtk_widget_set_clip(widget.gobj(), &clip);
}

void FocusRingPainter::draw(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr) const {
  // Done even when no ring shows, or a later change of focus or mode would bring no redraw from
  // these hooks.
  if (auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel())) watchWindow(*window);
  if (!shows(widget)) return;
  cr->save();
  stroke(cr, widget.get_allocated_width(), widget.get_allocated_height());
  cr->restore();
}

void FocusRingPainter::stroke(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) const {
  const Color color = colors().textPrimary;
  cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
  cr->set_line_width(_style.thickness);
  if (_style.inside) {
    // Cairo strokes half the width to each side of the path, so the path lies half a thickness
    // beyond the gap. Gap 1, thickness 3 and radius 8 give an inset of 2.5 and a path radius of
    // 5.5. An inside style ignores the circle flag.
    const double inset = _style.gap + _style.thickness / 2;
    roundedRect(cr, inset, inset, w - 2 * inset, h - 2 * inset, _style.borderRadius - inset);
  } else if (_style.circle) {
    const double offset = _style.gap + _style.thickness / 2;
    cr->arc(w / 2, h / 2, std::max(w, h) / 2 + offset, 0, 2 * M_PI);
  } else {
    const double offset = _style.gap + _style.thickness / 2;
    roundedRect(cr, -offset, -offset, w + 2 * offset, h + 2 * offset, _style.borderRadius + offset);
  }
  cr->stroke();
}

void followFocus(Gtk::ScrolledWindow& scroller) {
  Gtk::Widget* child = scroller.get_child();
  if (child == nullptr) return;
  // GTK scrolls this adjustment when the focus moves within the child, which must itself be a
  // container.
  gtk_container_set_focus_vadjustment(GTK_CONTAINER(child->gobj()),
                                      gtk_scrolled_window_get_vadjustment(scroller.gobj()));
  // Connected to run after the view's own drawing, so the content does not cover the ring.
  scroller.signal_draw().connect(
      [&scroller](const Cairo::RefPtr<Cairo::Context>& cr) {
        FocusRingPainter({.borderRadius = 8, .gap = 1, .thickness = 3, .inside = true})
            .draw(scroller, cr);
        return false;
      },
      true);
}

}  // namespace zelk::ui
