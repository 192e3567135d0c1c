#include "ui/desktop_tray.hpp"

#include <chrono>

#include "core/async/combinators.hpp"
#include "core/async/shared_result.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "platform/tray.hpp"
#include "platform/window_manager.hpp"
#include "ui/theme/assets.hpp"

namespace zelk::ui {
namespace {

constexpr std::chrono::seconds kStopLimit{6};

struct TrayLook {
  const char* state;  // "off", "busy" or "on"
  const char* icon;   // asset key
};

TrayLook lookOf(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::connected:
      return {"on", "assets/tray/tray_on.png"};
    case ConnectionStatus::connecting:
      return {"busy", "assets/tray/tray_busy.png"};
    case ConnectionStatus::disconnected:
      break;
  }
  return {"off", "assets/tray/tray.png"};
}

platform::TrayMenu menuOf(const std::string& trayState, const AppLocalizations& s) {
  using platform::TrayMenuItem;
  platform::TrayMenu menu;
  menu.items = {TrayMenuItem::item("show", s.trayShow), TrayMenuItem::separator(),
                TrayMenuItem::item("toggle", trayState == "off" ? s.trayConnect : s.trayDisconnect),
                TrayMenuItem::separator(), TrayMenuItem::item("exit", s.trayQuit)};
  // The panel opens the menu on left and right clicks and reports neither; a
  // middle click is the one left free, and it shows or hides the window as
  // the first item does.
  menu.middleClickKey = "show";
  return menu;
}

// The plug-in's answer as the outcome of an await.
platform::Tray::Done completing(Completer<void> done) {
  return [done](std::optional<std::string> error) mutable {
    if (error) {
      done.fail(std::make_exception_ptr(AppError(*error)));
    } else {
      done.complete();
    }
  };
}

}  // namespace

DesktopTray::DesktopTray(AppState& state, Facilities facilities)
    : appState(state),
      _windows(facilities.windows),
      _tray(facilities.tray),
      _stopVpn(std::move(facilities.stopVpn)) {
  if (!_stopVpn) _stopVpn = [] { return VpnService::instance().stopVpn(); };
}

DesktopTray::~DesktopTray() = default;

std::unique_ptr<DesktopTray> DesktopTray::start(AppState& appState, Facilities facilities) {
  std::unique_ptr<DesktopTray> tray(new DesktopTray(appState, std::move(facilities)));
  // First, so that the close button has its rule even without a tray.
  tray->_windowEvents = tray->_windows->listen([self = tray.get()](platform::WindowEvent event) {
    if (event == platform::WindowEvent::close) self->onWindowClose();
  });
  tray->_scope.spawn(tray->_setUp());
  return tray;
}

Task<void> DesktopTray::_setUp() {
  try {
    if (_tray == nullptr) throw AppError("no tray plug-in");
    co_await _setIcon(assetFile(lookOf(ConnectionStatus::disconnected).icon));
    // Quitting may have destroyed the icon and the window (with the plug-in)
    // while the answer was on its way.
    if (_quitting) co_return;
    _iconEvents = _tray->listenIcon([this](platform::TrayIconEvent e) { onTrayIconEvent(e); });
    _menuClicks = _tray->listenMenu([this](const std::string& key) { onTrayMenuItemClick(key); });
    _trayReady = true;
    _stateChanges = appState.addListener([this] { _scope.spawn(_sync()); });
    _languageChanges = L10n::instance().addListener([this] { _scope.spawn(_sync()); });
    co_await _sync();
  } catch (...) {
    logVpnError("Трей недоступен, крестик закрывает приложение", std::current_exception());
  }
}

// _lastState is read and written before the first await, so every
// notification that brings a new key starts exactly one update.
Task<void> DesktopTray::_sync() {
  const TrayLook look = lookOf(appState.status());
  const std::string key = std::string(look.state) + "/" + L10n::s().localeName;
  if (_lastState == key) co_return;
  // Stored before the update: a failed one is not retried until the state or
  // the language changes again.
  _lastState = key;
  try {
    co_await _setIcon(assetFile(look.icon));
    if (_quitting) co_return;  // the icon may be gone, see _setUp
    co_await _setMenu(look.state);
  } catch (...) {
    logVpnError("Трей: не обновилось меню", std::current_exception());
  }
}

Task<void> DesktopTray::_setIcon(std::string path) {
  Completer<void> done;
  _tray->setIcon(path, completing(done));
  co_await done.result();
}

Task<void> DesktopTray::_setMenu(std::string trayState) {
  Completer<void> done;
  _tray->setContextMenu(menuOf(trayState, L10n::s()), completing(done));
  co_await done.result();
}

Task<void> DesktopTray::_toggle() {
  std::exception_ptr failure;
  try {
    if (appState.status() == ConnectionStatus::disconnected) {
      co_await appState.connect();
    } else {
      // Also while connecting: this cancels the attempt.
      co_await appState.disconnect();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A connect that a "Disconnect" overtook is what the user asked for.
  if (!failure || isCancelled(failure)) co_return;
  logVpnError("Трей: подключение", failure);
  reveal(_windows);
}

void DesktopTray::reveal(platform::WindowManager* windows) {
  if (windows == nullptr) return;
  try {
    windows->show();
    windows->focus();
  } catch (...) {
    // Nothing to tell: the window stays as it was.
  }
}

void DesktopTray::onWindowClose() {
  if (!_trayReady || _quitting) {
    _scope.spawn(exit());
  } else {
    _windows->hide();  // the application keeps running in the tray
  }
}

void DesktopTray::onTrayIconEvent(platform::TrayIconEvent event) {
  switch (event) {
    case platform::TrayIconEvent::leftDown:
      reveal(_windows);
      break;
    case platform::TrayIconEvent::rightDown:
      _tray->popUpContextMenu();
      break;
    case platform::TrayIconEvent::leftUp:
    case platform::TrayIconEvent::rightUp:
      break;
  }
}

void DesktopTray::showOrHide() {
  if (_windows == nullptr) return;
  if (_windows->isVisible()) {
    _windows->hide();  // the VPN keeps running, as after a close
  } else {
    reveal(_windows);
  }
}

void DesktopTray::onTrayMenuItemClick(const std::string& key) {
  if (key == "show") {
    showOrHide();
  } else if (key == "toggle") {
    _scope.spawn(_toggle());
  } else if (key == "exit") {
    _scope.spawn(exit());
  }
}

// _quitting is set before the first await.
Task<void> DesktopTray::exit() {
  if (_quitting) co_return;
  _quitting = true;
  try {
    co_await withTimeout(_stopVpn(), kStopLimit);
  } catch (...) {
    logVpnError("stopVpn при выходе", std::current_exception());
  }
  if (_trayReady) {
    try {
      _tray->destroy();
    } catch (...) {
      // The window goes regardless.
    }
  }
  _windows->destroy();
}

}  // namespace zelk::ui
