#pragma once
// The root of the application: it creates and owns the central state, the
// account and (once created) the update controller, the scope screens are
// built with, the tray, and the root navigator whose first page is the
// shell. It takes incoming links, refreshes subscriptions every 30 minutes
// and when the window returns to the foreground, and offers updates.
//
// Incoming links come from outside (a web page can open one), so an import
// from a link is confirmed by the user first; links wait their turn, one
// confirmation at a time.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/scheduler.hpp"
#include "core/async/shared_result.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"
#include "platform/plugin.hpp"

namespace Gtk {
class Widget;
}

namespace zelk {
class AccountApi;
class AccountController;
class AppState;
class AppStateRecovery;
class SecureStore;
class UpdateController;
}  // namespace zelk

namespace zelk::platform {
class LinkReceiver;
class ModuleHost;
class SecretStore;
class Tray;
class UrlLauncher;
class WebView;
class WindowManager;
}  // namespace zelk::platform

namespace zelk::ui {

class AppOverlayHost;
class AppScope;
class AppShell;
class DesktopTray;
class InAppBrowser;
class Navigator;

class App {
 public:
  // Builds the root and hands it to the host. arguments are the module's
  // entry arguments.
  static void start(platform::ModuleHost& host, std::vector<std::string> arguments);
};

// What the root works with: the host's plug-ins in the application, doubles
// in tests. Null plug-ins are absent facilities.
struct AppFacilities {
  platform::WindowManager* windows = nullptr;
  platform::Tray* tray = nullptr;
  platform::SecretStore* secrets = nullptr;
  platform::UrlLauncher* urls = nullptr;
  platform::WebView* webView = nullptr;  // payment pages inside the application
  // Null: the launch link is taken from `arguments`, and no later link comes.
  platform::LinkReceiver* links = nullptr;
  std::vector<std::string> arguments;

  // Tests: replace what the plug-ins above would give.
  std::unique_ptr<SecureStore> secureStore;  // instead of the keyring
  std::unique_ptr<AccountApi> accountApi;    // instead of the build's API origin
  std::function<std::unique_ptr<UpdateController>()> createUpdates;
  std::function<Task<void>()> stopVpn;  // the tray's VPN stop when quitting
  // Recovery after sleep and network changes; null: logind and GIO's monitor.
  std::function<std::unique_ptr<AppStateRecovery>(AppState&)> createRecovery;
};

class AppRoot {
 public:
  explicit AppRoot(AppFacilities facilities);
  ~AppRoot();
  AppRoot(const AppRoot&) = delete;
  AppRoot& operator=(const AppRoot&) = delete;

  // The root widget (the overlay host over the root navigator). Destroying
  // it disposes the root.
  AppOverlayHost& widget() { return *_overlay; }
  AppState& state() { return *_appState; }
  AccountController& account() { return *_account; }
  AppScope& scope() { return *_scope; }
  AppShell& shell() { return *_shell; }
  Navigator& navigator() { return *_navigator; }
  DesktopTray* tray() { return _tray.get(); }
  UpdateController* updates() { return _updates.get(); }

  // Where a link came from: the process's own start, or another program
  // while this one runs (over the bus).
  enum class LinkOrigin { launch, running };
  // An incoming link, whatever it holds: raises the window (a link from a
  // running session only asks for attention: another program must not pull
  // the window forward under someone's typing), then signs in, asks before
  // importing, or ignores it.
  void handleUri(const std::string& uri, LinkOrigin origin = LinkOrigin::launch);
  // The window came back to the foreground.
  void onResumed();
  // A back action (Escape, Alt+Left, the mouse's back button).
  bool handleBack();
  // "/" (back to the shell) or "/logs" on the root navigator.
  void openRoute(const std::string& route);
  // Offers an update when one is due (once per run; a mandatory one again
  // after each close).
  Task<void> checkUpdates();
  // Imports waiting for the user's answer, the one on screen included.
  size_t pendingImports() const { return _pendingImports.size() + (_confirming ? 1 : 0); }
  // Completes when the account's first load has finished.
  SharedResult<void> accountReady() const { return *_accountReady; }

  // Ends everything the root owns, screens first; also runs when the
  // widget is destroyed. Safe to call more than once.
  void dispose();

 private:
  void initDeepLinks();
  void followWindow();
  void quitOnSignals();
  Task<void> confirmImports();
  Task<bool> confirmImport(std::string candidate);
  Task<void> importKey(std::string text);
  Task<void> signInFromLink();
  void showSnackBar(const std::string& text);
  Task<bool> launch(std::string url);

  AppFacilities _f;
  std::unique_ptr<AppState> _appState;
  std::unique_ptr<AppStateRecovery> _recovery;
  std::vector<unsigned> _signalSources;  // GLib sources of quitOnSignals()
  std::unique_ptr<SecureStore> _secureStore;
  std::unique_ptr<AccountController> _account;
  std::unique_ptr<AppScope> _scope;
  std::unique_ptr<InAppBrowser> _browser;
  std::unique_ptr<DesktopTray> _tray;
  std::unique_ptr<UpdateController> _updates;
  std::unique_ptr<SharedResult<void>> _accountReady;
  bool _updatePrompted = false;
  bool _updateSheetOpen = false;
  std::deque<std::string> _pendingImports;
  bool _confirming = false;
  bool _signingInFromLink = false;  // a sign-in link waits for the account's first load
  platform::EventHandle _linkSubscription;
  platform::EventHandle _windowEvents;
  ChangeNotifier::ListenerHandle _languageChanges;
  Timer _refreshTimer;
  PostHandle _pendingResume;
  PostHandle _pendingUpdates;
  bool _hidden = false;
  bool _blurred = false;
  bool _disposed = false;

  AppOverlayHost* _overlay = nullptr;
  Navigator* _navigator = nullptr;
  AppShell* _shell = nullptr;
  TaskScope _work;  // the root's own work: links, updates, lifecycle
};

}  // namespace zelk::ui
