#pragma once
// Marks a widget as selected for assistive technology (ATK's "selected"
// state), as the current choice of a list is announced. GTK 3 computes the
// state set in the accessible's class, so the first use wraps that class's
// ref_state_set once; the wrapper adds the state for widgets marked here.
#include <gtkmm/widget.h>

namespace zelk::ui {

void setAccessibleSelected(Gtk::Widget& widget, bool selected);
bool accessibleSelected(Gtk::Widget& widget);

}  // namespace zelk::ui
