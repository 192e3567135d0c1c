#pragma once
// The narrow shell: three tabs (Connection, Servers, Settings) under a
// floating tab bar. Pages are built when first shown and then stay alive
// while another tab is shown, keeping their scroll position, their nested
// pages and their timers. Settings has a navigator of its own, so pages
// opened from there keep the tab bar visible.
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include "ui/features/shell/shell_pages.hpp"

namespace zelk::ui {

class AppScope;
class FloatingTabBar;
class Navigator;

class MobileShell : public Gtk::Overlay {
 public:
  explicit MobileShell(AppScope& scope, int index = 0);

  // A tap on a tab. Switching to Servers measures every server; tapping
  // Settings again returns to its first page.
  void select(int index);
  // A back action inside the shell; false when it would leave the shell
  // (only on the Connection tab).
  bool handleBack();

  int index() const { return _pages.index(); }
  FloatingTabBar& tabBar() { return *_bar; }
  // The page of a tab once it was shown, else null.
  Gtk::Widget* page(int index) const { return _pages.page(index); }
  Navigator* settingsNavigator() const { return _pages.settings(); }

 private:
  bool placeBar(Gtk::Widget* widget, Gdk::Rectangle& allocation);
  void probeAll();

  AppScope& _scope;
  Gtk::Box _base;  // paints the background (an overlay draws none)
  ShellPages _pages;
  FloatingTabBar* _bar;
};

}  // namespace zelk::ui
