#include "ui/features/home/home_screen.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {

// Placeholder until the screen is built.
HomeScreen::HomeScreen(AppScope&, std::function<void()>) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  pack_start(*makeLabel("HomeScreen", "t-body fg-text-primary"));
}

}  // namespace zelk::ui
