#pragma once
// One entry of the tab bar or the sidebar: an icon with its label, drawn in
// the accent colours on the soft accent pill while selected. It is a toggle
// button underneath, so keyboard focus, Enter and Space work as for any
// button, and it is announced with its label and its selected state.
#include <gtkmm/togglebutton.h>

#include <functional>
#include <string>

#include "ui/theme/icons.hpp"

namespace zelk::ui {

class NavButton : public Gtk::ToggleButton {
 public:
  enum class Layout {
    tab,   // icon above a small label, announced as a page tab
    entry  // icon beside the label, announced as a push button
  };

  NavButton(IconRole icon, const std::string& label, Layout layout, std::function<void()> onTap);

  void setSelected(bool selected);
  bool selected() const { return _selected; }

 protected:
  void on_toggled() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  std::function<void()> _onTap;
  bool _selected = false;
  bool _syncing = false;
};

}  // namespace zelk::ui
