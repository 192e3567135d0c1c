#pragma once
// The sidebar's note on the core: missing, lacking its permission, or ready.
#include <gtkmm/box.h>

#include <functional>
#include <string>

namespace zelk::ui {

class AppScope;

class CoreStatus : public Gtk::Box {
 public:
  explicit CoreStatus(AppScope& scope);
};

}  // namespace zelk::ui
