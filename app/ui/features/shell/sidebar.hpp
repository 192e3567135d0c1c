#pragma once
// The wide shell's sidebar: the brand, the three pages and the account
// entry, and the core's status at the bottom.
#include <gtkmm/box.h>

#include <functional>
#include <vector>

namespace zelk::ui {

class AppScope;
class NavButton;

class Sidebar : public Gtk::Box {
 public:
  // onSelect(0..2) selects a page; onAccount opens the account.
  Sidebar(AppScope& scope, int index, std::function<void(int)> onSelect,
          std::function<void()> onAccount);
  void setIndex(int index);
  NavButton& entry(int index) { return *_entries.at(size_t(index)); }

 private:
  std::vector<NavButton*> _entries;  // the three pages, then the account
};

}  // namespace zelk::ui
