#pragma once
// Keeps the keyboard focus across a rebuild of part of a view. Views that
// rebuild their content when their model moves on (a sheet's stages, the
// steps of a download, a pill that was chosen) would otherwise drop the
// focus out of the window at every keystroke that changes something.
//
// Made before the old content goes, it notes the control that has the
// focus inside `area` (its accessible role and name, and its place among
// the focusable controls); restore() gives the focus to the matching
// control of the new content, else to the one at the same place, else to
// the first. It does nothing when the focus was elsewhere.
#include <string>

namespace Gtk {
class Widget;
}

namespace zelk::ui {

class FocusKeeper {
 public:
  explicit FocusKeeper(Gtk::Widget& area);
  void restore();

 private:
  Gtk::Widget& _area;
  bool _held = false;
  int _role = 0;
  std::string _name;
  size_t _index = 0;
};

}  // namespace zelk::ui
