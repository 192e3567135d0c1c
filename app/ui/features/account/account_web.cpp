/*
 * Runs the account flows as coroutines that start with signIn and go on only when a token exists
 * afterwards. Since the calling screen may vanish during the login, each flow takes weak
 * references before its first await and checks them after it. The second half is the payment
 * window, a single current instance that openInAppBrowser looks up, and which also watches the
 * account for a sign-out.
 */
#include "ui/features/account/account_web.hpp"

#include "core/async/shared_result.hpp"
#include "core/controllers/account_controller.hpp"
#include "core/l10n/l10n.hpp"
#include "core/utils/logger.hpp"
#include "platform/web_view.hpp"
#include "ui/app_scope.hpp"
#include "ui/features/account/account_screen.hpp"
#include "ui/features/account/purchase_sheet.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/weak_widget.hpp"

namespace zelk::ui {
namespace {

InAppBrowser* gInAppBrowser = nullptr;

}  // namespace

Task<bool> signIn(Gtk::Widget& context, AppScope& scope) {
  if (scope.account.token()) co_return true;
  AppOverlayHost* host = AppOverlayHost::of(context);
  // Taken before the login, because looking up the host from context afterwards could touch a
  // destroyed widget.
  WeakWidget hostRef = host ? WeakWidget(*host) : WeakWidget();
  const std::optional<std::string> message = co_await scope.account.login();
  if (message && hostRef.get() != nullptr) host->showSnackBar(*message);
  // The token decides, not the message: a login that ends without a message still gives false when
  // no token was stored.
  co_return scope.account.token().has_value();
}

Task<void> buyKey(Gtk::Widget& context, AppScope& scope) {
  WeakWidget caller(context);
  if (!co_await signIn(context, scope)) co_return;
  if (!caller.mounted()) co_return;
  co_await showPurchaseSheet(*caller.get(), scope);
}

Task<void> openAccount(Gtk::Widget& context, AppScope& scope) {
  Navigator* root = scope.rootNavigator;
  WeakWidget rootRef = root ? WeakWidget(*root) : WeakWidget();
  if (!co_await signIn(context, scope)) co_return;
  if (root == nullptr || rootRef.get() == nullptr) co_return;
  auto* screen = Gtk::make_managed<AccountScreen>(scope);
  // Fetched before the push, so the wait needs no access to the screen, whose destructor completes
  // it.
  const SharedResult<bool> closed = screen->closed();
  root->push(*screen);
  co_await closed;
}

Task<void> renewSubscription(Gtk::Widget& context, AppScope& scope,
                             std::optional<Subscription> subscription) {
  WeakWidget caller(context);
  if (!co_await signIn(context, scope)) co_return;
  if (!caller.mounted()) co_return;
  // Without a matching key both id and title stay empty, and the sheet sells a new key. The title
  // is passed only together with an id.
  const std::optional<int64_t> keyId =
      scope.account.keyIdFor(subscription ? std::optional(subscription->id) : std::nullopt);
  std::optional<std::string> title;
  if (keyId && subscription) title = subscription->displayTitle();
  co_await showPurchaseSheet(*caller.get(), scope, keyId, title);
}

// --- the payment window ---

InAppBrowser::InAppBrowser(AppScope& scope, platform::WebView& webView)
    : _scope(scope), _webView(webView), _signedIn(scope.account.token().has_value()) {
  gInAppBrowser = this;
  _account = scope.account.addListener([this] {
    const bool signedIn = _scope.account.token().has_value();
    // The next account must not find the last one's checkout session.
    if (_signedIn && !signedIn) _webView.clearData();
    _signedIn = signedIn;
  });
}

InAppBrowser::~InAppBrowser() {
  // If a newer browser has taken over the pointer, destroying the older one must leave it in
  // place.
  if (gInAppBrowser == this) gInAppBrowser = nullptr;
}

InAppBrowser* InAppBrowser::current() {
  return gInAppBrowser;
}

Task<bool> InAppBrowser::open(std::string url) {
  const AppLocalizations& s = L10n::s();
  // Turns the web view's callback into something to await. The callback holds its own copy of the
  // completer.
  Completer<bool> done;
  _webView.open(url, {s.webSecure, s.webNotSecure, s.webCertificateError},
                [done](bool ok) mutable { done.complete(ok); });
  const bool ok = co_await done.result();
  // Without the link: it is the ticket to the order.
  if (!ok) logVpnError("Окно оплаты недоступно, страница открыта в браузере");
  co_return ok;
}

Task<bool> openInAppBrowser(std::string url) {
  InAppBrowser* browser = InAppBrowser::current();
  if (browser == nullptr) co_return false;
  co_return co_await browser->open(std::move(url));
}

}  // namespace zelk::ui
