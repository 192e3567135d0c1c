#pragma once
// The current server's card and the subscription line under it, built from
// their models (home_model.hpp). Both are cheap: the home screen makes them
// anew only when their model changed.
#include <functional>

#include "ui/features/home/home_model.hpp"

namespace Gtk {
class Widget;
}

namespace zelk::ui {

class AppCard;

// Leading badge, title over subtitle, latency, chevron; the whole card taps.
AppCard* ServerSummaryCard(const ServerSummaryModel& model, std::function<void()> onTap);

// The alert banner or the info line with its "Renew" button; null when the
// model shows nothing.
Gtk::Widget* SubscriptionLine(const SubscriptionLineModel& model, std::function<void()> onRenew);

}  // namespace zelk::ui
