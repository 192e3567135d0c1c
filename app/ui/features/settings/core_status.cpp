#include "ui/features/settings/core_status.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {

// Placeholder until the screen is built.
CoreStatus::CoreStatus(AppScope&) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  pack_start(*makeLabel("CoreStatus", "t-body fg-text-primary"));
}

}  // namespace zelk::ui
