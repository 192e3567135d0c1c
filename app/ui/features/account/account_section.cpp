#include "ui/features/account/account_section.hpp"

#include "core/features/account/account_controller.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {

// Placeholder until the account card is built.
AccountSection::AccountSection(AppScope& scope) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  pack_start(*makeLabel(scope.account.userName.value_or("AccountSection"), "t-body fg-text-primary"));
}

}  // namespace zelk::ui
