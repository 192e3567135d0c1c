#pragma once
// The routing choices: the mode and the three switches. A tab of its own in
// the wide shell, a page pushed from settings in both shells.
#include <gtkmm/box.h>

namespace zelk::ui {

class AppScope;

enum class RoutingScreenForm { tab, page };

class RoutingScreen : public Gtk::Box {
 public:
  RoutingScreen(AppScope& scope, RoutingScreenForm form);
};

}  // namespace zelk::ui
