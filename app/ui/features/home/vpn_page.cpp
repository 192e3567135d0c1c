#include "ui/features/home/vpn_page.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {

// Placeholder until the page is built.
VpnPage::VpnPage(AppScope&, Gtk::Widget& serversPanel) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) {
  pack_start(*makeLabel("VpnPage", "t-body fg-text-primary"));
  pack_start(serversPanel);
}

}  // namespace zelk::ui
