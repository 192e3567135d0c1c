#pragma once
// AppScope: what every screen reaches of the running application — the
// central state, the account, the update controller once it exists, the
// root navigator (full-window pages such as the account screen) and the
// desktop facilities. The root owns it and outlives every screen; screens
// take it by reference in their constructors, tests build one over a real
// AppState and doubles of the desktop.
#include <functional>
#include <memory>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"

namespace zelk {
class AppState;
class AccountController;
class UpdateController;
class CoreUpdateController;
}  // namespace zelk

namespace zelk::platform {
class WindowManager;
}

namespace Gtk {
class Widget;
}

namespace zelk::ui {

class Navigator;

class AppScope {
 public:
  AppScope(AppState& state, AccountController& account) : state(state), account(account) {}
  AppScope(const AppScope&) = delete;
  AppScope& operator=(const AppScope&) = delete;

  AppState& state;
  AccountController& account;

  // Null until the root has created it; `updatesChanged` notifies when it
  // arrives (or goes at dispose).
  UpdateController* updates() const { return _updates; }
  void setUpdates(UpdateController* updates) {
    _updates = updates;
    updatesChanged.notifyListeners();
  }
  ChangeNotifier updatesChanged;

  // Getting and updating the core; the Core row creates it on first use.
  std::shared_ptr<CoreUpdateController> coreUpdates;

  // Notifies when the window returns to the foreground (shown again after
  // being hidden, or focused after losing focus); the root drives it.
  ChangeNotifier resumed;

  // Work that screens start and that must outlive them (probes, imports,
  // account flows); the root closes it before the state goes.
  TaskScope work;

  // The outermost navigator (full-window pages); null before the root is built.
  Navigator* rootNavigator = nullptr;
  // Window facilities for reveal/hide; null when the host has none (tests).
  platform::WindowManager* windows = nullptr;

  // Opens an http(s) link in the default browser; false when nothing took it.
  // Empty: links are not opened (tests that do not care).
  std::function<Task<bool>(std::string url)> openUrl;
  // The clipboard's text, trimmed by the caller; empty function = GTK's
  // clipboard (tests replace it).
  std::function<Task<std::string>()> readClipboard;

 private:
  UpdateController* _updates = nullptr;
};

// Opens `url` through the scope's launcher, swallowing every failure
// (the link is never logged). Not awaited by callers that do not care.
Task<void> openExternalLink(AppScope& scope, std::string url);

// The clipboard's plain text (empty when there is none), through the
// scope's reader or GTK's default clipboard.
Task<std::string> clipboardText(AppScope& scope);

}  // namespace zelk::ui
