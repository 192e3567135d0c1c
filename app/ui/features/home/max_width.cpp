/*
 * Measures and places a single child so that it gets no wider than a cap, unless its own minimum
 * is wider. Measuring for a width and allocating both go through childWidth(), so the reported
 * height belongs to the width the child then receives. A missing or hidden child requests zero and
 * gets no allocation.
 */
#include "ui/features/home/max_width.hpp"

#include <algorithm>

namespace zelk::ui {

MaxWidth::MaxWidth(Gtk::Widget& child, int maxWidth) : _maxWidth(maxWidth) {
  set_has_window(false);
  add(child);
}

Gtk::SizeRequestMode MaxWidth::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void MaxWidth::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  const Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  child->get_preferred_width(minimum, natural);
  natural = std::max(minimum, std::min(natural, _maxWidth));
}

void MaxWidth::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int width = 0, ignored = 0;
  get_preferred_width_vfunc(ignored, width);
  get_preferred_height_for_width_vfunc(width, minimum, natural);
}

void MaxWidth::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  const Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  child->get_preferred_height_for_width(childWidth(width), minimum, natural);
}

// Needs a child, so callers test for one first. The minimum beats the cap: with a cap of 400, 900
// available pixels give 400, but a child with a minimum of 450 gets 450.
int MaxWidth::childWidth(int available) const {
  int minimum = 0, natural = 0;
  get_child()->get_preferred_width(minimum, natural);
  return std::max(minimum, std::min(available, _maxWidth));
}

void MaxWidth::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  const int width = childWidth(allocation.get_width());
  Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2,
                        allocation.get_y(), width, allocation.get_height());
  child->size_allocate(inner);
}

}  // namespace zelk::ui
