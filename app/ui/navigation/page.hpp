#pragma once
// Page scaffolding: PageHeader (title, actions, optional back link) and
// TabPage (a scrolling column with the page margins).
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <string>
#include <vector>

namespace Gtk {
class Button;
class Label;
}  // namespace Gtk

namespace zelk::ui {

class PageHeader : public Gtk::Box {
 public:
  // actions: managed widgets shown at the right, 10 px apart. With a
  // backLabel a back link comes first and pops the nearest navigator.
  PageHeader(const std::string& title, const std::vector<Gtk::Widget*>& actions = {},
             const std::string& backLabel = {});
  Gtk::Label& titleLabel() { return *_title; }
  Gtk::Button* backLink() { return _back; }

 private:
  Gtk::Label* _title;
  Gtk::Button* _back = nullptr;
};

class TabPage : public Gtk::ScrolledWindow {
 public:
  TabPage(Gtk::Widget& header, const std::vector<Gtk::Widget*>& children);
  void append(Gtk::Widget& child);

 private:
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 0};
};

}  // namespace zelk::ui
