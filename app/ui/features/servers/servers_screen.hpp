#pragma once
// The Servers tab of the narrow shell: every subscription's servers and the individual keys.
#include <gtkmm/box.h>

#include <functional>
#include <string>

namespace zelk::ui {

class AppScope;

class ServersScreen : public Gtk::Box {
 public:
  ServersScreen(AppScope& scope, std::function<void()> onDone);
};

}  // namespace zelk::ui
