/*
 * Holds one shell at a time and swaps it when the allocated width crosses kDesktopMinWidth.
 * build() replaces the child and leaves exactly one of _mobile and _desktop set, which desktop(),
 * handleBack() and rebuild() rely on. A swap by width starts at page 0, while rebuild() carries
 * the current index over.
 */
#include "ui/features/shell/app_shell.hpp"

#include <algorithm>

#include "ui/app_scope.hpp"
#include "ui/features/shell/desktop_shell.hpp"
#include "ui/features/shell/mobile_shell.hpp"

namespace zelk::ui {

AppShell::AppShell(AppScope& scope) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _scope(scope) {
  // The window opens narrow; the first allocation corrects this at once
  // when it opens wide.
  build(false, 0);
}

void AppShell::build(bool desktop, int index) {
  for (Gtk::Widget* child : get_children()) delete child;
  _mobile = nullptr;
  _desktop = nullptr;
  Gtk::Widget* shell = nullptr;
  if (desktop) {
    shell = _desktop = Gtk::make_managed<DesktopShell>(_scope, index);
  } else {
    shell = _mobile = Gtk::make_managed<MobileShell>(_scope, index);
  }
  pack_start(*shell, Gtk::PACK_EXPAND_WIDGET);
  shell->show();
}

void AppShell::rebuild() {
  // The index is read from the old shell before build() runs and deletes it.
  build(desktop(), desktop() ? _desktop->index() : _mobile->index());
}

bool AppShell::handleBack() {
  return desktop() ? _desktop->handleBack() : _mobile->handleBack();
}

void AppShell::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  minimum = std::min(minimum, kNarrowMinWidth);
  natural = std::max(natural, minimum);
}

void AppShell::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const bool wantDesktop = allocation.get_width() >= kDesktopMinWidth;
  if (wantDesktop == desktop()) {
    _pendingSwap.cancel();
    return;
  }
  // Children cannot change while GTK allocates; swap on the next turn.
  if (_pendingSwap.pending()) return;
  _pendingSwap = post([this] {
    // The width is read again because it may have changed since the swap was posted; if the right
    // shell is already in place, nothing is rebuilt.
    const bool wide = get_allocated_width() >= kDesktopMinWidth;
    if (wide != desktop()) build(wide, 0);
  });
}

}  // namespace zelk::ui
