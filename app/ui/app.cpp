/*
 * Builds the running program and takes it down again: state, account, widget tree, tray, links,
 * updates and the refresh timer. App::start collects the platform plug-ins and creates the
 * AppRoot, whose constructor makes each object before those that need it; dispose stops the event
 * sources, then removes the screens, then the objects under them. Longer jobs are coroutines
 * spawned on `_work`, and since the screens may go while one is suspended, they test `_navigator`
 * or `_disposed` after waiting. Import links pass from the receiver through handleUri into a queue
 * that confirmImports empties one sheet at a time.
 */
#include "ui/app.hpp"

#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <csignal>

#include "core/controllers/account_controller.hpp"
#include "core/controllers/update_controller.hpp"
#include "core/features/account/account_api.hpp"
#include "core/features/update/app_update_info.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/state/app_state_recovery.hpp"
#include "core/state/deep_link.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/secure_store.hpp"
#include "core/utils/build_settings.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/platform_error.hpp"
#include "platform/link_receiver.hpp"
#include "platform/module_host.hpp"
#include "platform/secret_store.hpp"
#include "platform/tray.hpp"
#include "platform/url_launcher.hpp"
#include "platform/web_view.hpp"
#include "platform/window_manager.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/desktop_tray.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/logs/logs_screen.hpp"
#include "ui/features/shell/app_shell.hpp"
#include "ui/features/update/update_sheet.hpp"
#include "ui/keyring_secure_store.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/navigation/weak_widget.hpp"
#include "ui/theme/app_theme.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;

constexpr auto kRefreshPeriod = 30min;
// Links beyond this many waiting confirmations are dropped: a page that
// opens links in a loop must not bury the window in sheets.
constexpr size_t kMaxPendingImports = 8;

// The launch link from the entry arguments when no receiver plug-in exists.
class ArgumentsLinkReceiver final : public platform::LinkReceiver {
 public:
  // The first argument that looks like a link wins; later ones are not looked at. The log line
  // leaves out the arguments themselves.
  explicit ArgumentsLinkReceiver(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
      if (looksLikeLink(argument)) {
        _link = argument;
        return;
      }
    }
    if (!arguments.empty()) logVpnInfo("Аргументы запуска без ссылки, пропущены");
  }
  std::optional<std::string> initialLink() override { return _link; }
  // Arguments come only at launch, so the callback is dropped. initDeepLinks relies on this: it
  // destroys this object when it returns, and no later call may reach it.
  platform::EventHandle listen(std::function<void(const std::string&)>) override { return {}; }

 private:
  std::optional<std::string> _link;
};

// "пример.рф (xn--e1afmkfd.xn--p1ai)": a look-alike name shows what it is.
std::string hostText(const ImportPreview& preview) {
  if (preview.asciiHost.empty()) return preview.host;
  return preview.host + " (" + preview.asciiHost + ")";
}

std::string previewText(const ImportPreview& preview) {
  const auto& m = L10n::s();
  if (preview.subscription) return m.linkSubscriptionText(hostText(preview));
  if (preview.keys == 0) return m.linkUnknownText;
  std::string text = m.linkKeyText(preview.protocol, hostText(preview));
  // The text already describes one key, so three keys add "2" here.
  if (preview.keys > 1) text += m.linkMoreKeys(int(preview.keys - 1));
  return text;
}

std::string schemeText(const ImportPreview& preview) {
  const auto& m = L10n::s();
  if (preview.scheme.empty()) return "";
  return preview.unencrypted ? m.linkSchemeUnencrypted(preview.scheme)
                             : m.linkScheme(preview.scheme);
}

// The confirmation sheet's content: what the link would add, "Cancel" and
// "Add". A link can arrive while the user types elsewhere, so no keystroke
// may confirm it: "Cancel" takes the focus, nothing is the window's default,
// and "Add" accepts presses only once it has been on screen, with the window
// active, for a while.
class LinkConfirmation : public Gtk::Box {
 public:
  // `preview` is read only while constructing and need not outlive the call; `route` is kept and
  // must outlive the widget.
  LinkConfirmation(ModalRoute& route, const ImportPreview& preview)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), _route(route) {
    const auto& m = L10n::s();
    auto* text = makeLabel(previewText(preview), "t-body fg-text-secondary");
    text->set_line_wrap(true);
    text->set_xalign(0);
    pack_start(*text, Gtk::PACK_SHRINK);
    if (const std::string scheme = schemeText(preview); !scheme.empty()) {
      auto* line = makeLabel(
          scheme, preview.unencrypted ? "t-body fg-warning-text" : "t-body fg-text-secondary");
      line->set_xalign(0);
      pack_start(*line, Gtk::PACK_SHRINK);
    }
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    buttons->set_homogeneous(true);
    buttons->pack_start(
        *Gtk::make_managed<AppButton>(AppButtonProps{.label = m.linkCancel,
                                                     .onPressed = [this] { _route.close(false); },
                                                     .variant = AppButtonVariant::secondary,
                                                     .expand = true,
                                                     .autofocus = true}));
    // Made without a press handler; arm() supplies it once the delay has passed.
    _add = Gtk::make_managed<AppButton>(AppButtonProps{.label = m.linkAdd, .expand = true});
    _add->button().set_can_default(false);
    buttons->pack_start(*_add);
    pack_start(*buttons, Gtk::PACK_SHRINK);
    set_margin_bottom(24);
    // The window can be looked up only once the sheet sits inside one, and the delay should count
    // from the moment it is visible.
    signal_map().connect([this] { onMapped(); });
  }
  // The window outlives the sheet and its signal holds a lambda with a bare `this`, so the
  // connection has to be cut by hand.
  ~LinkConfirmation() override { _active.disconnect(); }

 private:
  void onMapped() {
    // Mapping can happen more than once; without this, each time would add another listener.
    _active.disconnect();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
      window->unset_default();
      // Away and back: the window may have come forward under the pointer
      // or the keyboard of someone busy elsewhere.
      _active = window->property_is_active().signal_changed().connect([this, window] {
        if (window->property_is_active()) arm();
      });
    }
    arm();
  }

  // Takes the handler away at once and gives it back after 1000 ms, so a press in between has
  // nothing to run. It runs on mapping and again whenever the window becomes active.
  void arm() {
    _add->setOnPressed(nullptr);
    _armTimer = Scheduler::current().after(
        kLinkConfirmDelay, [this] { _add->setOnPressed([this] { _route.close(true); }); });
  }

  static constexpr auto kLinkConfirmDelay = 1000ms;

  ModalRoute& _route;
  AppButton* _add = nullptr;
  Timer _armTimer;
  sigc::connection _active;
};

// Closing with true means "Add".
Gtk::Widget* confirmationSheet(ModalRoute& route, const ImportPreview& preview) {
  const auto& m = L10n::s();
  auto* body = Gtk::make_managed<LinkConfirmation>(route, preview);
  const std::string& title = preview.subscription ? m.linkAddSubscriptionTitle : m.linkAddKeyTitle;
  auto* sheet = Gtk::make_managed<AppSheet>(title, "", *body);
  // Role and name let a screen reader announce the sheet as a dialog with its title.
  sheet->get_accessible()->set_role(Atk::ROLE_DIALOG);
  sheet->get_accessible()->set_name(title);
  return sheet;
}

}  // namespace

AppRoot::AppRoot(AppFacilities facilities) : _f(std::move(facilities)) {
  _appState = std::make_unique<AppState>();
  _appState->bindVpnStatus();
  _recovery = _f.createRecovery ? _f.createRecovery(*_appState)
                                : std::make_unique<AppStateRecovery>(*_appState);

  // A store handed in wins over the keyring, and the keyring wins over memory.
  if (_f.secureStore) {
    _secureStore = std::move(_f.secureStore);
  } else if (_f.secrets != nullptr) {
    _secureStore = std::make_unique<KeyringSecureStore>(*_f.secrets);
  } else {
    // Without a keyring the sign-in lasts as long as the process.
    _secureStore = std::make_unique<MemorySecureStore>();
  }
  AccountDesktop desktop{.openUrl = [this](std::string url) { return launch(std::move(url)); },
                         .bringToFront = [this] { DesktopTray::reveal(_f.windows); }};
  _account = std::make_unique<AccountController>(*_appState, *_secureStore, std::move(desktop),
                                                 std::move(_f.accountApi));

  _scope = std::make_unique<AppScope>(*_appState, *_account);
  _scope->windows = _f.windows;
  _scope->openUrl = [this](std::string url) { return launch(std::move(url)); };
  if (_f.webView != nullptr) _browser = std::make_unique<InAppBrowser>(*_scope, *_f.webView);

  // The screens: the shell under the root navigator under the overlay host.
  _shell = Gtk::make_managed<AppShell>(*_scope);
  // Built from the inside out, since each wrapper takes the widget it holds.
  _navigator = Gtk::make_managed<Navigator>(*_shell);
  _overlay = Gtk::make_managed<AppOverlayHost>(*_navigator);
  _overlay->get_style_context()->add_class("app-background");
  _scope->rootNavigator = _navigator;
  // The widget tree may be destroyed before this object is. Running dispose from the signal clears
  // the widget pointers in time, and the swapped connection passes `this` as the callback's first
  // argument.
  g_signal_connect_swapped(_overlay->gobj(), "destroy",
                           G_CALLBACK(+[](AppRoot* root) { root->dispose(); }), this);
  _overlay->add_events(Gdk::KEY_PRESS_MASK | Gdk::BUTTON_PRESS_MASK);
  // GTK offers a key to the focused widget and its parents first, so an entry that uses Escape
  // itself keeps it. True ends the key's travel; false lets it go on.
  _overlay->signal_key_press_event().connect(
      [this](GdkEventKey* key) {
        const bool alt = (key->state & GDK_MOD1_MASK) != 0;
        if (key->keyval == GDK_KEY_Escape || (alt && key->keyval == GDK_KEY_Left) ||
            key->keyval == GDK_KEY_Back) {
          return handleBack();
        }
        return false;
      },
      false);
  _overlay->signal_button_press_event().connect(
      [this](GdkEventButton* button) { return button->button == 8 && handleBack(); }, false);
  _overlay->show_all();

  if (_f.windows != nullptr) {
    _tray = DesktopTray::start(*_appState, {_f.windows, _f.tray, _f.stopVpn});
    quitOnSignals();
  }
  // Must exist before initDeepLinks: a launch link can start signInFromLink, which awaits this
  // result. Sharing it lets several waiters use the one load.
  _accountReady = std::make_unique<SharedResult<void>>(_work, _account->load());
  initDeepLinks();
  followWindow();
  // The whole interface speaks the new language at once.
  _languageChanges = L10n::instance().addListener([this] {
    if (_shell != nullptr) _shell->rebuild();
  });
  _work.spawn(_appState->refreshDueSubscriptions());
  _refreshTimer = Scheduler::current().every(
      kRefreshPeriod, [this] { _work.spawn(_appState->refreshDueSubscriptions()); });
  // The controller is made on a later turn so start-up never waits for it.
  _pendingUpdates = post([this] {
    // Until this turn runs `_updates` is null, which is why onResumed and checkUpdates test it.
    _updates = _f.createUpdates ? _f.createUpdates()
                                : std::make_unique<UpdateController>(
                                      UpdateChannel::desktopLink, nullptr,
                                      UpdateHooks{.launchLink = [this](std::string link) {
                                        return launch(std::move(link));
                                      }});
    _scope->setUpdates(_updates.get());
    _work.spawn(checkUpdates());
  });
}

AppRoot::~AppRoot() {
  if (_overlay != nullptr) {
    // Destroying the widget disposes through its destroy signal.
    delete _overlay;
  }
  // After the delete above this returns at once, because `_disposed` is already set.
  dispose();
}

void AppRoot::dispose() {
  if (_disposed) return;
  // Set before any teardown, since deleting widgets can lead back here through the destroy signal.
  _disposed = true;
  // The signal callbacks hold a bare pointer to this object, so their sources must not outlive it.
  for (const guint source : _signalSources) g_source_remove(source);
  _signalSources.clear();
  _windowEvents.cancel();
  _languageChanges.reset();
  _pendingResume.cancel();
  _pendingUpdates.cancel();
  _refreshTimer.cancel();
  _linkSubscription.cancel();
  // Screens go before the objects they read.
  if (_overlay != nullptr) {
    // Only the children are deleted: the overlay itself may be in the middle of its own
    // destruction. get_children returns a separate list, so deleting does not upset the loop.
    for (Gtk::Widget* child : _overlay->get_children()) delete child;
    _overlay = nullptr;
    _navigator = nullptr;
    _shell = nullptr;
  }
  _scope->rootNavigator = nullptr;
  // Jobs on both work groups use the account, the updates and the state, so the groups close
  // before those objects go.
  _work.close();
  _scope->work.close();
  _browser.reset();
  _account.reset();
  if (_updates) {
    // The scope lets go of its pointer before the controller is freed.
    _scope->setUpdates(nullptr);
    _updates.reset();
  }
  _recovery.reset();
  // The state is shut down but not freed here, as `_scope` was built on a reference to it.
  _appState->dispose();
}

void AppRoot::initDeepLinks() {
  std::unique_ptr<platform::LinkReceiver> fallback;
  platform::LinkReceiver* receiver = _f.links;
  if (receiver == nullptr) {
    fallback = std::make_unique<ArgumentsLinkReceiver>(_f.arguments);
    receiver = fallback.get();
  }
  try {
    if (auto link = receiver->initialLink()) handleUri(*link);
  } catch (...) {
    // A launch link that cannot be read or handled changes nothing.
  }
  _linkSubscription = receiver->listen([this](const std::string& link) {
    try {
      handleUri(link, LinkOrigin::running);
    } catch (...) {
      // A later link still works.
    }
  });
}

void AppRoot::handleUri(const std::string& uri, LinkOrigin origin) {
  // A link that comes while the program runs asks for attention instead of revealing the window.
  // This happens before the link is classified, so even an ignored one has the effect.
  if (origin == LinkOrigin::running && _f.windows != nullptr) {
    _f.windows->requestAttention();
  } else {
    DesktopTray::reveal(_f.windows);
  }
  const DeepLink link = classifyDeepLink(uri, settings::connectHost());
  switch (link.kind) {
    case DeepLink::Kind::signIn:
      _work.spawn(signInFromLink());
      return;
    case DeepLink::Kind::import:
      if (pendingImports() >= kMaxPendingImports) {
        logVpnError("Слишком много ссылок подряд, ссылка пропущена");
        return;
      }
      _pendingImports.push_back(link.candidate);
      // One loop serves the whole queue: a running confirmImports also picks up what is added
      // while its sheet is open, so two confirmations never overlap.
      if (!_confirming) _work.spawn(confirmImports());
      return;
    case DeepLink::Kind::ignore:
      return;
  }
}

Task<void> AppRoot::confirmImports() {
  _confirming = true;
  while (!_pendingImports.empty()) {
    // Taken out of the queue before the wait, because new links may be appended while the sheet is
    // open.
    std::string candidate = std::move(_pendingImports.front());
    _pendingImports.pop_front();
    if (co_await confirmImport(candidate)) co_await importKey(std::move(candidate));
  }
  // No suspension lies between finding the queue empty and clearing the flag, so a link cannot be
  // queued in between and left without a loop.
  _confirming = false;
}

// Taken by value so that the text lives in the coroutine's frame for as long as the sheet is open.
Task<bool> AppRoot::confirmImport(std::string candidate) {
  if (_navigator == nullptr) co_return false;
  const ImportPreview preview = describeImport(candidate);
  // Observable with G_MESSAGES_DEBUG=zelk-links, like the receiver's lines;
  // it names nothing of the link.
  g_log("zelk-links", G_LOG_LEVEL_DEBUG, "Asking before an import");
  // Capturing `preview` by reference holds because it too lives in the coroutine's frame, which
  // lasts through the wait.
  const std::any answer = co_await showAppSheet(
      *_navigator, [&preview](ModalRoute& route) { return confirmationSheet(route, preview); });
  // A sheet closed without an answer, as handleBack does, carries no bool; the cast then gives
  // null and counts as "Cancel".
  const bool* add = std::any_cast<bool>(&answer);
  co_return add != nullptr&&* add;
}

Task<void> AppRoot::importKey(std::string text) {
  const ImportResult result = co_await _appState->importKey(std::move(text));
  showSnackBar(result.message);
}

Task<void> AppRoot::signInFromLink() {
  // A second sign-in link while one is under way starts nothing new: the
  // browser page of the first one is still the one to finish.
  if (_signingInFromLink || _account->signingIn()) co_return;
  // Covers the waits below, during which the account does not yet report a sign-in of its own. It
  // is cleared before signIn, where signingIn() takes over.
  _signingInFromLink = true;
  // Without this wait a launch link could find no token merely because the stored account had not
  // been loaded yet.
  co_await *_accountReady;
  co_await nextTurn();
  _signingInFromLink = false;
  // Asked again because the screens may have gone, or another sign-in begun, during the two waits.
  if (_navigator == nullptr || _account->signingIn()) co_return;
  if (!_account->token()) {
    co_await signIn(*_navigator, *_scope);
    co_return;
  }
  const auto& m = L10n::s();
  const std::string name =
      KvStore::instance().getString(AccountController::kUserNameKey).value_or(m.rootDefaultUser);
  showSnackBar(m.rootAlreadySignedIn(name));
  _work.spawn(_account->sync(true));
}

void AppRoot::showSnackBar(const std::string& text) {
  // Coroutines call this after a wait, when the overlay may be gone; the message is then dropped.
  if (_overlay != nullptr) _overlay->showSnackBar(text);
}

// A logout or `kill` ends the program as "Quit" does: the core is stopped
// (not left running without its owner) and the last settings reach the disk.
void AppRoot::quitOnSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib runs this callback from the main loop, not inside the signal handler, so it may
    // allocate and start coroutines.
    _signalSources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          auto* root = static_cast<AppRoot*>(self);
          if (root->_tray) root->_work.spawn(root->_tray->exit());
          // Keeping the source alive also keeps its id valid for g_source_remove in dispose.
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

void AppRoot::followWindow() {
  if (_f.windows == nullptr) return;
  _windowEvents = _f.windows->listen([this](platform::WindowEvent event) {
    using platform::WindowEvent;
    // Only a return counts: hide sets `_hidden`, and the next show reads true and clears it. A
    // second show, or a first focus with no blur before it, reads false and resumes nothing.
    bool resumed = false;
    switch (event) {
      case WindowEvent::hide:
        _hidden = true;
        break;
      case WindowEvent::blur:
        _blurred = true;
        break;
      case WindowEvent::show:
        resumed = std::exchange(_hidden, false);
        break;
      case WindowEvent::focus:
        resumed = std::exchange(_blurred, false);
        break;
      default:
        break;
    }
    // Showing a hidden window also focuses it: one return, one resume.
    if (resumed && !_pendingResume.pending()) _pendingResume = post([this] { onResumed(); });
  });
}

void AppRoot::onResumed() {
  _work.spawn(_appState->refreshDueSubscriptions());
  _work.spawn(_account->sync());
  _work.spawn(checkUpdates());
  if (_updates) _work.spawn(_updates->resumeAfterPermission());
  _scope->resumed.notifyListeners();
}

bool AppRoot::handleBack() {
  if (_overlay == nullptr) return false;
  // Goes from the top layer down: an open sheet, then a pushed screen, then the shell. A sheet
  // that may not be dismissed still uses up the key, so nothing moves beneath it.
  if (ModalRoute* top = _overlay->top()) {
    if (top->dismissible()) top->close();
    return true;
  }
  if (_navigator->canPop()) {
    _navigator->pop();
    return true;
  }
  return _shell->handleBack();
}

void AppRoot::openRoute(const std::string& route) {
  if (_navigator == nullptr) return;
  // Comes before the comparison, so an unknown route still ends at the first screen.
  _navigator->popToFirst();
  if (route == "/logs") _navigator->push(*Gtk::make_managed<LogsScreen>());
}

Task<void> AppRoot::checkUpdates() {
  if (!_updates) co_return;
  UpdateController* updates = _updates.get();
  co_await updates->check();
  // `updates` is a plain pointer held across the wait, and dispose frees the controller, so
  // `_disposed` has to be tested before it is used again.
  if (_disposed || _updateSheetOpen || _navigator == nullptr) co_return;
  if (!updates->shouldPrompt()) co_return;
  // One prompt per run, unless the update is mandatory; that one returns with each check.
  if (_updatePrompted && !(updates->info() && updates->info()->mandatory)) co_return;
  // Both flags are set before the wait, so a check started by a window resume cannot open a second
  // sheet over this one.
  _updatePrompted = true;
  _updateSheetOpen = true;
  co_await showUpdateSheet(*_navigator, *updates);
  _updateSheetOpen = false;
}

Task<bool> AppRoot::launch(std::string url) {
  if (_f.urls == nullptr) co_return false;
  // Turns the launcher's callback into something to await: success gives true, and a failure
  // arrives as a PlatformError carrying the launcher's message. Without a launcher the answer is
  // simply false.
  Completer<bool> done;
  _f.urls->launch(url, [done](bool ok, const std::string& error) mutable {
    if (ok) {
      done.complete(true);
    } else {
      done.fail(std::make_exception_ptr(PlatformError("LAUNCH", error)));
    }
  });
  co_return co_await done.result();
}

namespace {

std::unique_ptr<AppRoot>& runningRoot() {
  static std::unique_ptr<AppRoot> root;
  return root;
}

}  // namespace

void App::start(platform::ModuleHost& host, std::vector<std::string> arguments) {
  // The theme goes in before the widgets are built.
  AppTheme::instance().install();
  AppFacilities facilities;
  facilities.windows = host.plugin<platform::WindowManager>();
  facilities.tray = host.plugin<platform::Tray>();
  facilities.secrets = host.plugin<platform::SecretStore>();
  facilities.urls = host.plugin<platform::UrlLauncher>();
  facilities.links = host.plugin<platform::LinkReceiver>();
  facilities.webView = host.plugin<platform::WebView>();
  facilities.arguments = std::move(arguments);
  auto& root = runningRoot();
  // On a second start the new root is fully built before the assignment destroys the old one, so
  // for a moment both exist.
  root = std::make_unique<AppRoot>(std::move(facilities));
  host.setRoot(GTK_WIDGET(root->widget().gobj()));
}

}  // namespace zelk::ui
