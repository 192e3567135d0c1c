#pragma once
// The settings' account card: "Sign in", or the account's name; a tap opens
// the account (signing in first when needed).
#include <gtkmm/box.h>

namespace zelk::ui {

class AppScope;

class AccountSection : public Gtk::Box {
 public:
  explicit AccountSection(AppScope& scope);
};

}  // namespace zelk::ui
