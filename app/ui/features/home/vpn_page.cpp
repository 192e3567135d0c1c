/*
 * Assembles a page from a connection hero and a servers panel, placed by a SplitLayout inside a
 * scroller. The page itself holds no connection state: the hero is given the scope and a function
 * that derives its detail from the app state.
 */
#include "ui/features/home/vpn_page.hpp"

#include <gtkmm/scrolledwindow.h>

#include "core/l10n/l10n.hpp"
#include "ui/app_scope.hpp"
#include "ui/features/home/connection_hero.hpp"
#include "ui/features/home/home_model.hpp"
#include "ui/features/home/split_layout.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/theme/focus_ring.hpp"

namespace zelk::ui {

VpnPage::VpnPage(AppScope& scope, Gtk::Widget& serversPanel)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("app-background");
  _hero = Gtk::make_managed<LiveConnectionHero>(
      scope, desktopHeroSizes(),
      [this] { showSnackBar(*this, L10n::s().powerChooseServer); },
      [](const AppState& state) { return vpnPageDetail(state); });
  _hero->set_valign(Gtk::ALIGN_START);
  _hero->set_margin_top(24);
  _layout = Gtk::make_managed<SplitLayout>(
      *_hero, serversPanel,
      SplitLayout::Measures{.threshold = kSideBySideWidth, .sideMaxWidth = 440, .gap = 32});
  _layout->set_margin_start(32);
  _layout->set_margin_end(32);
  _layout->set_margin_top(24);
  _layout->set_margin_bottom(32);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Without horizontal scrolling the layout is given the viewport's width, which lets it notice a
  // narrow window and stack. Extra height scrolls.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*_layout);
  followFocus(*scroller);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
}

bool VpnPage::sideBySide() const {
  return _layout->sideBySide();
}

}  // namespace zelk::ui
