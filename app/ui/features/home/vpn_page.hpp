#pragma once
// The wide shell's connection page: the power button with its hero beside
// (or above, when narrow) the servers panel.
#include <gtkmm/box.h>

namespace zelk::ui {

class AppScope;

class VpnPage : public Gtk::Box {
 public:
  // serversPanel: a managed widget the page lays out beside the hero.
  VpnPage(AppScope& scope, Gtk::Widget& serversPanel);
};

}  // namespace zelk::ui
