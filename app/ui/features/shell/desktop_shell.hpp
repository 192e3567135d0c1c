#pragma once
// The wide shell: the sidebar and three pages (Connection, Routing,
// Settings). Pages are built when first shown and then stay alive. The
// servers are measured when the shell is first shown and each time the user
// comes back to the Connection page, never on ordinary state changes.
#include <gtkmm/box.h>

#include "core/async/loop.hpp"
#include "ui/features/shell/shell_pages.hpp"

namespace zelk::ui {

class AppScope;
class Navigator;
class Sidebar;

class DesktopShell : public Gtk::Box {
 public:
  explicit DesktopShell(AppScope& scope, int index = 0);

  void select(int index);
  // Measures every stored server after the current frame.
  void probe();
  // Pops a page opened from Settings; false when there is none.
  bool handleBack();

  int index() const { return _pages.index(); }
  Sidebar& sidebar() { return *_sidebar; }
  Gtk::Widget* page(int index) const { return _pages.page(index); }
  Navigator* settingsNavigator() const { return _pages.settings(); }

 private:
  void openAccount();

  AppScope& _scope;
  ShellPages _pages;
  Sidebar* _sidebar;
  PostHandle _pendingProbe;
};

}  // namespace zelk::ui
