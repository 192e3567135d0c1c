#pragma once
// The two sheets of the servers screens: adding a key or subscription link,
// and one subscription's details with refresh, website and removal. Each
// completes when its sheet closes.
#include <any>
#include <string>

#include "core/async/shared_result.hpp"

namespace Gtk {
class Widget;
}

namespace zelk::ui {

class AppScope;

SharedResult<std::any> showAddServerSheet(Gtk::Widget& context, AppScope& scope);
SharedResult<std::any> showSubscriptionSheet(Gtk::Widget& context, AppScope& scope,
                                             std::string subscriptionId);

}  // namespace zelk::ui
