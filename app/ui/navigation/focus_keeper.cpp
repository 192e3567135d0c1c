/*
 * Remembers which control had the focus by traits that outlive the widget, then looks for its
 * counterpart after a rebuild. The constructor must run before the old widgets go, and restore()
 * after the new ones are shown.
 */
#include "ui/navigation/focus_keeper.hpp"

#include <gtkmm/container.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <vector>

namespace zelk::ui {
namespace {

// The controls under `widget` that can take the focus now, in tree order.
void focusable(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out) {
  // A hidden or insensitive widget rules out its whole subtree.
  if (!widget.get_visible() || !widget.is_sensitive()) return;
  if (widget.get_can_focus()) out.push_back(&widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) focusable(*child, out);
  }
}

AtkObject* accessibleOf(Gtk::Widget& widget) {
  return gtk_widget_get_accessible(widget.gobj());
}

std::string nameOf(Gtk::Widget& widget) {
  const char* name = atk_object_get_name(accessibleOf(widget));
  return name != nullptr ? name : "";
}

Gtk::Window* windowOf(Gtk::Widget& widget) {
  return dynamic_cast<Gtk::Window*>(widget.get_toplevel());
}

}  // namespace

FocusKeeper::FocusKeeper(Gtk::Widget& area) : _area(area) {
  Gtk::Window* window = windowOf(area);
  Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
  // With _held left false, restore() does nothing, so a rebuild takes no focus from elsewhere.
  if (focus == nullptr || !focus->is_ancestor(area)) return;
  _held = true;
  _role = atk_object_get_role(accessibleOf(*focus));
  _name = nameOf(*focus);
  std::vector<Gtk::Widget*> controls;
  focusable(area, controls);
  for (size_t i = 0; i < controls.size(); ++i) {
    if (controls[i] == focus) _index = i;
  }
}

void FocusKeeper::restore() {
  Gtk::Window* window = windowOf(_area);
  if (!_held || window == nullptr) return;
  Gtk::Widget* focus = window->get_focus();
  if (focus != nullptr && focus->is_ancestor(_area)) return;  // the new content chose
  std::vector<Gtk::Widget*> controls;
  focusable(_area, controls);
  for (Gtk::Widget* control : controls) {
    // Among controls with equal role and name, the first in tree order wins.
    if (int(atk_object_get_role(accessibleOf(*control))) == _role && nameOf(*control) == _name) {
      control->grab_focus();
      return;
    }
  }
  if (!controls.empty()) {
    // The place is capped at the last control: a remembered place 3 among two controls gives 1.
    controls[std::min(_index, controls.size() - 1)]->grab_focus();
    return;
  }
  // No control was found, so GTK's own tab order gets a try.
  _area.child_focus(Gtk::DIR_TAB_FORWARD);
}

}  // namespace zelk::ui
