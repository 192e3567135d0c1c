#include "ui/features/settings/settings_screen.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {

// Placeholder until the screen is built.
SettingsScreen::SettingsScreen(AppScope&, bool) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  pack_start(*makeLabel("SettingsScreen", "t-body fg-text-primary"));
}

}  // namespace zelk::ui
