#pragma once
// The compact servers panel of the wide shell's connection page: key field and group lists.
#include <gtkmm/box.h>

#include <functional>
#include <string>

namespace zelk::ui {

class AppScope;

class ServersPanel : public Gtk::Box {
 public:
  explicit ServersPanel(AppScope& scope);
};

}  // namespace zelk::ui
