#pragma once
// The core configuration, routing modes and routing profiles.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct XrayMessages {
  std::string routingModeSubscription;  // RoutingMode::subscription
  std::string routingModeRuDirect;      // RoutingMode::ruDirect
  std::string xrayNothingBuilt;         // no server of a session could be built

  static XrayMessages en();
  static XrayMessages ru();
};

}  // namespace zelk
