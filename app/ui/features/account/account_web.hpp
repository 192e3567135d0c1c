#pragma once
// The account flows that screens call instead of the controller: each signs
// the user in first when needed, then opens the right sheet or page.
// `context` is any widget of the calling screen; it is only used before the
// first await (to find the snack-bar host) or after checking that the
// caller's lifetime token still holds.
#include <optional>

#include "core/async/task.hpp"
#include "core/features/subscriptions/subscription.hpp"

namespace Gtk {
class Widget;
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

}  // namespace zelk::ui
