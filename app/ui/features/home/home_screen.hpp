#pragma once
// The Connection tab of the narrow shell: header, power button, current server and subscription line, or the two ways to get a first server.
#include <gtkmm/box.h>

#include <functional>
#include <string>

namespace zelk::ui {

class AppScope;

class HomeScreen : public Gtk::Box {
 public:
  HomeScreen(AppScope& scope, std::function<void()> onOpenServers);
};

}  // namespace zelk::ui
