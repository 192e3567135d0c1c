#pragma once
// DesktopTray: the tray icon that shows the connection state, its small menu
// (open the window, connect or disconnect, quit) and the rule for the
// window's close button. While the tray works, closing the window only hides
// it and the tunnel keeps running; without a tray, closing quits. Quitting
// always stops the VPN first, waiting at most 6 seconds for it.
//
// The root creates it once at start-up and keeps it until the process ends.
// Everything runs on the UI thread. Icon and menu follow every change of the
// application state and of the language, but are set again only when the
// pair (tray state, language) differs from the last one set. Once quitting
// has begun it is never undone: another "Quit" or close click during the stop
// does not start a second shutdown.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"
#include "platform/plugin.hpp"

namespace zelk {
class AppState;
}

namespace zelk::platform {
class Tray;
class WindowManager;
enum class TrayIconEvent;
}  // namespace zelk::platform

namespace zelk::ui {

class DesktopTray {
 public:
  // What the tray works with; the host's plug-ins in the application.
  struct Facilities {
    platform::WindowManager* windows = nullptr;  // required
    platform::Tray* tray = nullptr;              // none: there is no tray
    // Stops the tunnel before quitting; empty = the VPN service's stop.
    std::function<Task<void>()> stopVpn;
  };

  // Listens to the window's close requests at once, then sets the tray up on
  // later turns. Always returns the tray, also when it could not be set up
  // (logged; closing the window then quits).
  static std::unique_ptr<DesktopTray> start(AppState& appState, Facilities facilities);
  ~DesktopTray();
  DesktopTray(const DesktopTray&) = delete;
  DesktopTray& operator=(const DesktopTray&) = delete;

  // Shows the window, then gives it focus; errors are swallowed. The
  // deep-link handler calls it with the host's window manager.
  static void reveal(platform::WindowManager* windows);

  // Stops the VPN (at most 6 s), removes the tray icon and destroys the
  // window, which ends the application. Only the first call does anything.
  Task<void> exit();

  void onWindowClose();
  void onTrayIconEvent(platform::TrayIconEvent event);
  // "show" (the first item, and a middle click on the icon): hides a visible
  // window, reveals a hidden one.
  void onTrayMenuItemClick(const std::string& key);
  void showOrHide();

  bool trayReady() const { return _trayReady; }
  bool quitting() const { return _quitting; }

 private:
  DesktopTray(AppState& appState, Facilities facilities);
  Task<void> _setUp();
  Task<void> _sync();
  Task<void> _toggle();
  Task<void> _setIcon(std::string path);
  Task<void> _setMenu(std::string trayState);

  AppState& appState;
  platform::WindowManager* _windows;
  platform::Tray* _tray;
  std::function<Task<void>()> _stopVpn;
  bool _trayReady = false;
  bool _quitting = false;
  std::optional<std::string> _lastState;

  platform::EventHandle _windowEvents;
  platform::EventHandle _iconEvents;
  platform::EventHandle _menuClicks;
  ChangeNotifier::ListenerHandle _stateChanges;
  ChangeNotifier::ListenerHandle _languageChanges;
  TaskScope _scope;  // set-up, updates, toggles and the shutdown
};

}  // namespace zelk::ui
