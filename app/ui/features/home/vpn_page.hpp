#pragma once
// The wide shell's connection page: the power button with its hero beside
// (or above, when narrow) the servers panel.
#include <gtkmm/box.h>

namespace zelk::ui {

class AppScope;
class LiveConnectionHero;
class SplitLayout;

class VpnPage : public Gtk::Box {
 public:
  // Layouts at least this wide put the hero beside the panel.
  static constexpr int kSideBySideWidth = 820;

  // serversPanel: a managed widget the page lays out beside the hero.
  VpnPage(AppScope& scope, Gtk::Widget& serversPanel);

  LiveConnectionHero& hero() { return *_hero; }
  // The arrangement of the last layout pass.
  bool sideBySide() const;

 private:
  LiveConnectionHero* _hero;
  SplitLayout* _layout;
};

}  // namespace zelk::ui
