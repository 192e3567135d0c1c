#include "ui/features/servers/servers_screen.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {

// Placeholder until the screen is built.
ServersScreen::ServersScreen(AppScope&, std::function<void()>) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  pack_start(*makeLabel("ServersScreen", "t-body fg-text-primary"));
}

}  // namespace zelk::ui
