/*
 * Puts the sidebar beside the page stack and keeps both on the same index. A selection goes to
 * ShellPages first; the sidebar and the measuring follow once it accepts the change. Measuring and
 * opening the account run on the scope's task scope, not on one owned by this widget.
 */
#include "ui/features/shell/desktop_shell.hpp"

#include "core/state/app_state.hpp"
#include "ui/app_scope.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/home/vpn_page.hpp"
#include "ui/features/servers/servers_panel.hpp"
#include "ui/features/settings/routing_screen.hpp"
#include "ui/features/settings/settings_screen.hpp"
#include "ui/features/shell/sidebar.hpp"
#include "ui/navigation/navigator.hpp"

namespace zelk::ui {

DesktopShell::DesktopShell(AppScope& scope, int index)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      _scope(scope),
      _pages(
          index,
          [this](int i) -> Gtk::Widget* {
            // _scope is declared before _pages, so this factory can use it even while the members
            // are being constructed.
            if (i == 0) {
              return Gtk::make_managed<VpnPage>(_scope, *Gtk::make_managed<ServersPanel>(_scope));
            }
            return Gtk::make_managed<RoutingScreen>(_scope, RoutingScreenForm::tab);
          },
          [this] { return Gtk::make_managed<SettingsScreen>(_scope, false); }) {
  get_style_context()->add_class("app-background");
  _sidebar = Gtk::make_managed<Sidebar>(
      scope, index, [this](int i) { select(i); }, [this] { openAccount(); });
  pack_start(*_sidebar, Gtk::PACK_SHRINK);
  pack_start(_pages.stack(), Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
  // The first page does not pass through select(), so its measuring has to be started here.
  if (index == 0) probe();
}

void DesktopShell::select(int index) {
  if (!_pages.select(index)) return;
  _sidebar->setIndex(index);
  if (index == 0) probe();
}

void DesktopShell::probe() {
  // After the frame, so the page is on screen before the measuring starts.
  _pendingProbe = post([this] {
    _scope.work.spawn(_scope.state.probeLatencies(_scope.state.profiles()));
  });
}

bool DesktopShell::handleBack() {
  return _pages.popSettings();
}

void DesktopShell::openAccount() {
  // The ui:: prefix is needed: inside the class, the plain name finds this method instead of the
  // free function.
  _scope.work.spawn(ui::openAccount(*this, _scope));
}

}  // namespace zelk::ui
