#pragma once
// The narrow shell's tab bar: a translucent pill floating over the bottom of
// the page, one equal-width button per item.
#include <gtkmm/box.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/theme/icons.hpp"

namespace zelk::ui {

class NavButton;

struct TabBarItem {
  IconRole icon;
  std::string label;
};

class FloatingTabBar : public Gtk::Box {
 public:
  FloatingTabBar(const std::vector<TabBarItem>& items, int index, std::function<void(int)> onSelect);
  void setIndex(int index);
  NavButton& button(int index) { return *_buttons.at(size_t(index)); }

 private:
  std::vector<NavButton*> _buttons;
  std::function<void(int)> _onSelect;
};

}  // namespace zelk::ui
