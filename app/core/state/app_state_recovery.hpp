#pragma once
// Recovery after sleep and network changes for the application's one
// AppState: follows its status and restarts its session through it. Made by
// the root view (not by AppState itself, so that state tests never open the
// system bus).
#include <memory>

#include "core/async/change_notifier.hpp"
#include "core/state/connection_recovery.hpp"

namespace zelk {

class AppState;

class AppStateRecovery {
 public:
  // Null monitors: logind on the system bus and GIO's network monitor.
  explicit AppStateRecovery(AppState& state, std::unique_ptr<SleepMonitor> sleep = nullptr,
                            std::unique_ptr<NetworkWatch> network = nullptr);
  ConnectionRecovery& recovery() { return *_recovery; }

 private:
  std::unique_ptr<ConnectionRecovery> _recovery;
  ChangeNotifier::ListenerHandle _listening;
};

}  // namespace zelk
