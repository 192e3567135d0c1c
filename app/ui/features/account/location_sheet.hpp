#pragma once
// The sheet that moves an account key to another country. Completes when it
// closes.
#include <any>
#include <string>

#include "core/async/shared_result.hpp"
#include "core/features/account/account_models.hpp"

namespace Gtk {
class Widget;
}

namespace zelk::ui {

class AppScope;

SharedResult<std::any> showLocationSheet(Gtk::Widget& context, AppScope& scope, AccountKey key,
                                         std::string subscriptionId);

}  // namespace zelk::ui
