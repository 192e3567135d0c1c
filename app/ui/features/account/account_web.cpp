#include "ui/features/account/account_web.hpp"

#include "core/features/account/account_controller.hpp"
#include "ui/app_scope.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/weak_widget.hpp"

namespace zelk::ui {
namespace {

// Until the account's own pages exist, every account action leads to the
// web console once signed in.
Task<void> signInThenConsole(Gtk::Widget& context, AppScope& scope, std::string path) {
  if (!co_await signIn(context, scope)) co_return;
  co_await scope.account.openConsole(std::move(path));
}

}  // namespace

Task<bool> signIn(Gtk::Widget& context, AppScope& scope) {
  if (scope.account.token) co_return true;
  AppOverlayHost* host = AppOverlayHost::of(context);
  WeakWidget hostRef = host ? WeakWidget(*host) : WeakWidget();
  const std::optional<std::string> message = co_await scope.account.login();
  if (message && hostRef.get() != nullptr) host->showSnackBar(*message);
  co_return scope.account.token.has_value();
}

Task<void> buyKey(Gtk::Widget& context, AppScope& scope) {
  return signInThenConsole(context, scope, "/keys");
}

Task<void> openAccount(Gtk::Widget& context, AppScope& scope) {
  return signInThenConsole(context, scope, "/keys");
}

Task<void> renewSubscription(Gtk::Widget& context, AppScope& scope,
                             std::optional<Subscription> subscription) {
  (void)subscription;
  return signInThenConsole(context, scope, "/keys");
}

}  // namespace zelk::ui
