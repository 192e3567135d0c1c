/*
 * Lays out two children in one of two arrangements chosen from the width alone. columnsFor() makes
 * that choice for both measuring and allocating, so the height requested for a width matches the
 * arrangement later used. The children sit in two slots that on_add() fills in order and
 * on_remove() empties. Hidden or missing children measure as zero and are not allocated.
 */
#include "ui/features/home/split_layout.hpp"

#include <algorithm>

namespace zelk::ui {
namespace {

bool shown(const Gtk::Widget* child) {
  return child != nullptr && child->get_visible();
}

void widthsOf(const Gtk::Widget* child, int& minimum, int& natural) {
  minimum = natural = 0;
  if (shown(child)) child->get_preferred_width(minimum, natural);
}

}  // namespace

SplitLayout::SplitLayout(Gtk::Widget& main, Gtk::Widget& side, Measures measures)
    : _measures(measures) {
  set_has_window(false);
  set_redraw_on_allocate(false);
  // The order matters: on_add() puts the first child in the main slot and the second in the side
  // slot.
  add(main);
  add(side);
}

SplitLayout::~SplitLayout() {
  if (_main != nullptr) _main->unparent();
  if (_side != nullptr) _side->unparent();
}

GType SplitLayout::child_type_vfunc() const {
  // G_TYPE_NONE is how a GTK container says it accepts no more children.
  return _main == nullptr || _side == nullptr ? Gtk::Widget::get_type() : G_TYPE_NONE;
}

void SplitLayout::on_add(Gtk::Widget* child) {
  Gtk::Widget*& slot = _main == nullptr ? _main : _side;
  // With both slots taken, a further child is ignored and gets no parent.
  if (slot != nullptr) return;
  slot = child;
  child->set_parent(*this);
}

void SplitLayout::on_remove(Gtk::Widget* child) {
  if (child == nullptr) return;
  if (child == _main) {
    _main = nullptr;
  } else if (child == _side) {
    _side = nullptr;
  } else {
    return;
  }
  // Read before unparent(), which may drop the last reference to the child. The slot is already
  // empty by then, so forall_vfunc() no longer reports it.
  const bool visible = child->get_visible();
  child->unparent();
  if (visible) queue_resize();
}

void SplitLayout::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // The callback may remove the child it is given.
  Gtk::Widget* side = _side;
  if (_main != nullptr) callback(_main->gobj(), data);
  // Comparing with _side again skips a child that the first callback has removed.
  if (side != nullptr && side == _side) callback(side->gobj(), data);
}

Gtk::SizeRequestMode SplitLayout::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void SplitLayout::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int mainMin = 0, mainNat = 0, sideMin = 0, sideNat = 0;
  widthsOf(_main, mainMin, mainNat);
  widthsOf(_side, sideMin, sideNat);
  // At its narrowest it stacks.
  minimum = std::max(mainMin, sideMin);
  // Asks for enough width to sit side by side. With a threshold of 820, a gap of 32 and a side cap
  // of 440, naturals of 500 and 600 give 500 + 32 + 440 = 972.
  natural = std::max(_measures.threshold,
                     mainNat + _measures.gap + std::min(sideNat, _measures.sideMaxWidth));
}

void SplitLayout::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int ignored = 0, width = 0;
  get_preferred_width_vfunc(ignored, width);
  get_preferred_height_for_width_vfunc(width, minimum, natural);
}

int SplitLayout::heightFor(const Gtk::Widget* child, int width, bool natural) {
  if (!shown(child)) return 0;
  int minimum = 0, nat = 0;
  child->get_preferred_height_for_width(width, minimum, nat);
  return natural ? nat : minimum;
}

SplitLayout::Columns SplitLayout::columnsFor(int width) const {
  int sideMin = 0, sideNat = 0, mainMin = 0, mainNat = 0;
  widthsOf(_side, sideMin, sideNat);
  widthsOf(_main, mainMin, mainNat);
  if (width >= _measures.threshold) {
    // The side column gets at most half the width. With the default measures, 1000 gives 440 for
    // the side and 528 for main, while 820 gives 410 and 378. A child's minimum overrides these
    // shares.
    const int side = std::max(sideMin, std::min(_measures.sideMaxWidth, width / 2));
    return {true, std::max(mainMin, width - side - _measures.gap), side};
  }
  return {false, width, std::max(sideMin, std::min(width, _measures.sideMaxWidth))};
}

void SplitLayout::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                       int& natural) const {
  const Columns c = columnsFor(width);
  const auto combine = [&](bool nat) {
    const int main = heightFor(_main, c.mainWidth, nat);
    const int side = heightFor(_side, c.sideWidth, nat);
    // Columns share one height, the taller one; stacked children add up.
    return c.sideBySide ? std::max(main, side) : main + _measures.gap + side;
  };
  minimum = combine(false);
  natural = combine(true);
}

void SplitLayout::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int x = allocation.get_x(), y = allocation.get_y(), width = allocation.get_width();
  const Columns c = columnsFor(width);
  _sideBySide = c.sideBySide;
  // Children get their natural height for their width, not the allocated height, so they stay at
  // the top and are not stretched.
  const int mainHeight = heightFor(_main, c.mainWidth, true);
  const int sideHeight = heightFor(_side, c.sideWidth, true);
  if (c.sideBySide) {
    if (shown(_main)) {
      Gtk::Allocation main(x, y, c.mainWidth, mainHeight);
      _main->size_allocate(main);
    }
    if (shown(_side)) {
      Gtk::Allocation side(x + width - c.sideWidth, y, c.sideWidth, sideHeight);
      _side->size_allocate(side);
    }
    return;
  }
  if (shown(_main)) {
    Gtk::Allocation main(x, y, width, mainHeight);
    _main->size_allocate(main);
  }
  if (shown(_side)) {
    // Centres the side child under main: in a width of 600, a 440 px child starts 80 px in.
    Gtk::Allocation side(x + (width - c.sideWidth) / 2, y + mainHeight + _measures.gap,
                         c.sideWidth, sideHeight);
    _side->size_allocate(side);
  }
}

}  // namespace zelk::ui
