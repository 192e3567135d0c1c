#pragma once
// The routing choices: the mode and the three switches. A tab of its own in
// the wide shell, a page pushed from settings in both shells (with the back
// link "Settings" and a background of its own).
//
// It keeps no settings of its own: it shows the application state's and
// follows its changes; every control writes a copy with one field changed
// through AppState::setRouting, which reloads a running tunnel. That work
// runs on the overlay host's scope, so a rebuilt page never cuts a reload
// short; a failure is shown in a snack bar.
#include <gtkmm/box.h>

#include "core/async/change_notifier.hpp"
#include "core/async/task_scope.hpp"
#include "core/features/routing/routing_settings.hpp"

namespace zelk::ui {

class AppScope;
class AppRow;
class AppSwitch;
class PageHeader;

enum class RoutingScreenForm { tab, page };

class RoutingScreen : public Gtk::Box {
 public:
  enum class Switch { bypassLan, blockAds, blockQuic };

  RoutingScreen(AppScope& scope, RoutingScreenForm form);

  PageHeader& header() { return *_header; }
  AppRow& modeRow(RoutingMode mode) { return *_modes[static_cast<int>(mode)]; }
  AppRow& switchRow(Switch which) { return *_switchRows[static_cast<int>(which)]; }
  AppSwitch& switchOf(Switch which) { return *_switches[static_cast<int>(which)]; }
  // Whether the mode's row shows the check mark.
  bool marked(RoutingMode mode) const;

  void choose(RoutingMode mode);
  void flip(Switch which);

 private:
  void show(const RoutingSettings& settings);
  void apply(RoutingSettingsChanges changes);

  AppScope& _scope;
  PageHeader* _header = nullptr;
  AppRow* _modes[2] = {};
  Gtk::Widget* _marks[2] = {};
  AppRow* _switchRows[3] = {};
  AppSwitch* _switches[3] = {};
  ChangeNotifier::ListenerHandle _state;
  TaskScope _fallback;  // when there is no overlay host around the page
};

}  // namespace zelk::ui
