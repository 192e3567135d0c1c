#include "ui/features/servers/servers_panel.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {

// Placeholder until the screen is built.
ServersPanel::ServersPanel(AppScope&) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  pack_start(*makeLabel("ServersPanel", "t-body fg-text-primary"));
}

}  // namespace zelk::ui
