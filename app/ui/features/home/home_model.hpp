#pragma once
// What the connection screens show, decided without a display: the hero's
// texts by power state, the current-server card, the subscription line under
// it and the wide page's detail after the connection time. The views only
// lay these out; equal values mean nothing to redraw.
#include <optional>
#include <string>

#include "core/features/subscriptions/subscription.hpp"
#include "core/state/connection_ticker.hpp"

namespace zelk {
class AppState;
}

namespace zelk::ui {

struct HeroTexts {
  std::string title{};
  std::string subtitle;  // empty in state on, where the clock and rates stand
  bool protectedDot = false;
  bool operator==(const HeroTexts&) const = default;
};
HeroTexts heroTextsOf(PowerState state);

// The power button's accessible name.
std::string powerButtonLabel(PowerState state);

struct ServerSummaryModel {
  enum class Leading { globe, lightning, country };
  Leading leading = Leading::globe;
  std::optional<std::string> countryCode{};  // with Leading::country
  std::string title{};
  std::string subtitle{};
  std::optional<int> latency{};
  bool operator==(const ServerSummaryModel&) const = default;
};
ServerSummaryModel serverSummaryOf(const AppState& state);

struct SubscriptionLineModel {
  enum class Kind { none, banner, info };
  Kind kind = Kind::none;
  std::string text{};
  // Renewed by the line's button; none when the selection is a single key.
  std::optional<Subscription> subscription{};
  bool operator==(const SubscriptionLineModel&) const = default;
};
// Reads the clock: within 72 hours of the expiry the line turns into a banner.
SubscriptionLineModel subscriptionLineOf(const AppState& state);

// The wide page's text after the connection time: none without a selection,
// "via Auto" for automatic choice in a subscription, else the server's name.
std::optional<std::string> vpnPageDetail(const AppState& state);

}  // namespace zelk::ui
