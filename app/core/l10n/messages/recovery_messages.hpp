#pragma once
// Bringing the tunnel back after sleep or a change of network.
// Plain texts are strings; texts with inserted values are functions.
#include <string>

namespace zelk {

struct RecoveryMessages {
  std::string recoveryNoNetwork;           // the uplink is gone; waiting for it
  std::string recoveryAfterSleep;          // the tunnel died in sleep: restarting it
  std::string recoveryAfterNetworkChange;  // the tunnel died with the old network

  static RecoveryMessages en();
  static RecoveryMessages ru();
};

}  // namespace zelk
