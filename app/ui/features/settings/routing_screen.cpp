#include "ui/features/settings/routing_screen.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {

// Placeholder until the screen is built.
RoutingScreen::RoutingScreen(AppScope&, RoutingScreenForm) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  pack_start(*makeLabel("RoutingScreen", "t-body fg-text-primary"));
}

}  // namespace zelk::ui
