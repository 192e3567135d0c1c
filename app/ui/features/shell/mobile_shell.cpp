/*
 * Stacks the tab pages under a floating bar that is placed by hand. Taps on the bar and the
 * callbacks given to the first two pages all go through select(), which keeps the bar and the
 * stack on the same index.
 */
#include "ui/features/shell/mobile_shell.hpp"

#include <algorithm>

#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "ui/app_scope.hpp"
#include "ui/features/home/home_screen.hpp"
#include "ui/features/servers/servers_screen.hpp"
#include "ui/features/settings/settings_screen.hpp"
#include "ui/features/shell/floating_tab_bar.hpp"
#include "ui/navigation/navigator.hpp"

namespace zelk::ui {
namespace {

constexpr int kBarMaxWidth = 480;
constexpr int kBarBottom = 28;
constexpr int kBarSideMargin = 16;

}  // namespace

MobileShell::MobileShell(AppScope& scope, int index)
    : _scope(scope),
      _pages(
          index,
          [this](int i) -> Gtk::Widget* {
            if (i == 0) return Gtk::make_managed<HomeScreen>(_scope, [this] { select(1); });
            return Gtk::make_managed<ServersScreen>(_scope, [this] { select(0); });
          },
          [this] { return Gtk::make_managed<SettingsScreen>(_scope, true); }) {
  const auto& m = L10n::s();
  _base.get_style_context()->add_class("app-background");
  _base.pack_start(_pages.stack(), Gtk::PACK_EXPAND_WIDGET);
  add(_base);
  _bar = Gtk::make_managed<FloatingTabBar>(
      std::vector<TabBarItem>{{IconRole::power, m.shellTabConnection},
                              {IconRole::globe, m.shellTabServers},
                              {IconRole::gear, m.shellTabSettings}},
      index, [this](int i) { select(i); });
  add_overlay(*_bar);
  // Connected before the default handler (`false`), because GtkOverlay's own placement would
  // otherwise run first. Returning true from placeBar() then stops it.
  signal_get_child_position().connect(sigc::mem_fun(*this, &MobileShell::placeBar), false);
  show_all_children();
}

void MobileShell::select(int index) {
  if (!_pages.select(index)) return;
  _bar->setIndex(index);
  if (index == 1) probeAll();
}

bool MobileShell::handleBack() {
  // Back from a page pushed in Settings pops that page; the next back goes to Connection, and one
  // more returns false.
  if (index() == 0) return false;
  if (!_pages.popSettings()) select(0);
  return true;
}

void MobileShell::probeAll() {
  _scope.work.spawn(_scope.state.probeLatencies(_scope.state.profiles()));
}

bool MobileShell::placeBar(Gtk::Widget* widget, Gdk::Rectangle& allocation) {
  if (widget != _bar) return false;
  const int available = get_allocated_width();
  // At 800 px the bar is 480 wide and starts at x = 160; at 400 px it is 368 wide and starts at
  // 16. The lower bound keeps the width positive when less than 33 px are available.
  const int width = std::max(1, std::min(kBarMaxWidth, available - 2 * kBarSideMargin));
  int minimum = 0;
  int natural = 0;
  _bar->get_preferred_height_for_width(width, minimum, natural);
  allocation.set_width(width);
  allocation.set_height(natural);
  allocation.set_x((available - width) / 2);
  allocation.set_y(get_allocated_height() - natural - kBarBottom);
  return true;
}

}  // namespace zelk::ui
