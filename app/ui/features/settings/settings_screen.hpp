#pragma once
// The first page of the settings area: account (narrow shell only), routing, core permissions, language, version, logs.
#include <gtkmm/box.h>

#include <functional>
#include <string>

namespace zelk::ui {

class AppScope;

class SettingsScreen : public Gtk::Box {
 public:
  SettingsScreen(AppScope& scope, bool showAccount);
};

}  // namespace zelk::ui
