#include "ui/components/focus_ring.hpp"

#include <gtkmm/window.h>

#include <cmath>

#include "ui/theme/app_theme.hpp"

namespace zelk::ui {
namespace {

constexpr const char* kTouchHookKey = "zelk-touch-hides-focus";

// Touch input leaves keyboard mode in the whole window (GTK only ever turns
// focus-visible on, at a key press).
void hookTouch(Gtk::Window& window) {
  if (window.get_data(kTouchHookKey) != nullptr) return;
  window.set_data(kTouchHookKey, reinterpret_cast<void*>(1));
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
}

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                 double r) {
  r = std::min({r, w / 2, h / 2});
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

FocusRing::FocusRing(Gtk::Widget& child, Style style) : _style(style) {
  set_has_window(false);
  set_can_focus(false);
  add(child);
}

void FocusRing::setChildScale(double scale) {
  if (scale == _scale) return;
  _scale = scale;
  queue_draw();
}

void FocusRing::_onMode(bool keyboard) {
  if (keyboard == _keyboardMode) return;
  _keyboardMode = keyboard;
  queue_draw();
}

void FocusRing::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Bin::on_hierarchy_changed(previousToplevel);
  _modeWatch.disconnect();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr) {
    _keyboardMode = true;  // not known yet
    return;
  }
  hookTouch(*window);
  _keyboardMode = window->get_focus_visible();
  _modeWatch = window->property_focus_visible().signal_changed().connect(
      [this, window] { _onMode(window->get_focus_visible()); });
}

void FocusRing::on_set_focus_child(Gtk::Widget* child) {
  Gtk::Bin::on_set_focus_child(child);
  const bool focused = child != nullptr;
  if (focused == _focused) return;
  _focused = focused;
  queue_draw();
}

void FocusRing::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child != nullptr && child->get_visible()) {
    child->get_preferred_width(minimum, natural);
  }
}

void FocusRing::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child != nullptr && child->get_visible()) {
    child->get_preferred_height(minimum, natural);
  }
}

void FocusRing::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child != nullptr && child->get_visible()) {
    child->get_preferred_width_for_height(height, minimum, natural);
  }
}

void FocusRing::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child != nullptr && child->get_visible()) {
    child->get_preferred_height_for_width(width, minimum, natural);
  }
}

void FocusRing::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (auto* child = get_child(); child != nullptr && child->get_visible()) {
    child->size_allocate(allocation);
  }
  // Room for the ring outside our bounds.
  const int extent = int(std::ceil(_style.gap + _style.thickness)) + 1;
  GdkRectangle clip{allocation.get_x() - extent, allocation.get_y() - extent,
                    allocation.get_width() + 2 * extent, allocation.get_height() + 2 * extent};
  if (auto* child = get_child(); child != nullptr && child->get_visible()) {
    GtkAllocation childClip;
    gtk_widget_get_clip(child->gobj(), &childClip);
    gdk_rectangle_union(&clip, &childClip, &clip);
  }
  gtk_widget_set_clip(GTK_WIDGET(gobj()), &clip);
}

bool FocusRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  if (_scale != 1.0) {
    cr->save();
    cr->translate(w / 2, h / 2);
    cr->scale(_scale, _scale);
    cr->translate(-w / 2, -h / 2);
    Gtk::Bin::on_draw(cr);
    cr->restore();
  } else {
    Gtk::Bin::on_draw(cr);
  }
  if (!ringVisible()) return false;
  const Color color = colors().textPrimary;
  cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
  cr->set_line_width(_style.thickness);
  const double offset = _style.gap + _style.thickness / 2;
  if (_style.circle) {
    cr->arc(w / 2, h / 2, std::max(w, h) / 2 + offset, 0, 2 * M_PI);
  } else {
    roundedRect(cr, -offset, -offset, w + 2 * offset, h + 2 * offset, _style.borderRadius + offset);
  }
  cr->stroke();
  return false;
}

}  // namespace zelk::ui
