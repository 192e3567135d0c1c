/*
 * Wraps one child and paints a ring over it when two flags agree. One flag follows focus entering
 * or leaving the child, the other the focus-visible property of the window that holds the widget;
 * on_draw tests both. The window watch is rebuilt when the widget moves to another hierarchy.
 * Scaling affects drawing only, not the child's size request or allocation.
 */
#include "ui/components/focus_ring.hpp"

#include <gtkmm/window.h>

namespace zelk::ui {

FocusRing::FocusRing(Gtk::Widget& child, Style style) : _painter(style) {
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
  // The old watch goes first: its lambda holds a raw pointer to the window being left, and keeping
  // it would let that window still change the mode here.
  _modeWatch.disconnect();
  // get_toplevel returns the topmost ancestor whatever its type, or the widget itself when it has
  // no parent, so the cast tells whether a window has been reached.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr) {
    _keyboardMode = true;  // not known yet
    return;
  }
  FocusRingPainter::watchWindow(*window);
  _keyboardMode = window->get_focus_visible();
  _modeWatch = window->property_focus_visible().signal_changed().connect(
      [this, window] { _onMode(window->get_focus_visible()); });
}

// GTK passes null when focus leaves. Moving between two widgets inside the child keeps the flag
// true and needs no redraw.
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
  // Room for what the child draws beyond its bounds and for the ring.
  GdkRectangle clip = *allocation.gobj();
  // The child's clip is known only after its size_allocate above. The union keeps the larger area:
  // a 100 by 40 allocation at (10, 10) and a child clip of 104 by 44 at (8, 8) give the latter.
  if (auto* child = get_child(); child != nullptr && child->get_visible()) {
    GtkAllocation childClip;
    gtk_widget_get_clip(child->gobj(), &childClip);
    gdk_rectangle_union(&clip, &childClip, &clip);
  }
  gtk_widget_set_clip(GTK_WIDGET(gobj()), &clip);
  _painter.allocate(*this);
}

bool FocusRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  // Moving the origin to the centre and back keeps the centre fixed: at width 100 and scale 0.96
  // the child spans 2 to 98. The restore comes before the ring is stroked, so the ring keeps its
  // full size.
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
  _painter.stroke(cr, w, h);
  return false;
}

}  // namespace zelk::ui
