#pragma once
// The account flows that screens call instead of the controller: each signs
// the user in first when needed, then opens the right sheet or page.
// `context` is any widget of the calling screen; it is only used before the
// first await (to find the snack-bar host) or after checking that the
// caller's lifetime token still holds.
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/task.hpp"
#include "core/features/subscriptions/subscription.hpp"

namespace Gtk {
class Widget;
}

namespace zelk::platform {
class WebView;
}

namespace zelk::ui {

class AppScope;

// True when signed in afterwards. The controller's message, if any, is shown
// in a snack bar on the host above `context`.
Task<bool> signIn(Gtk::Widget& context, AppScope& scope);
// Sign in, then the purchase of a new key.
Task<void> buyKey(Gtk::Widget& context, AppScope& scope);
// Sign in, then the account page on the root navigator.
Task<void> openAccount(Gtk::Widget& context, AppScope& scope);
// Sign in, then the purchase renewing the key behind `subscription` (a new
// key when none belongs to it).
Task<void> renewSubscription(Gtk::Widget& context, AppScope& scope,
                             std::optional<Subscription> subscription);

// The application's payment window (the web-view plug-in). The root makes
// one beside the scope and keeps it while the scope lives: payment pages
// then open in it, and its cookies and storage are cleared whenever the
// account signs out (here, on another screen, or by a revoked token).
// Without one, or when WebKit cannot be loaded, pages open in the default
// browser.
class InAppBrowser {
 public:
  InAppBrowser(AppScope& scope, platform::WebView& webView);
  ~InAppBrowser();
  InAppBrowser(const InAppBrowser&) = delete;
  InAppBrowser& operator=(const InAppBrowser&) = delete;

  // The one in force, or null.
  static InAppBrowser* current();
  // True when the page opened in the window.
  Task<bool> open(std::string url);

 private:
  AppScope& _scope;
  platform::WebView& _webView;
  bool _signedIn;
  ChangeNotifier::ListenerHandle _account;
};

// Opens `url` in the payment window in force; false when there is none or it
// cannot show the page (the caller falls back to the default browser).
Task<bool> openInAppBrowser(std::string url);

}  // namespace zelk::ui
