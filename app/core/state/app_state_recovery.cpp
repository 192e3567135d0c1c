/*
 * Connects AppState to ConnectionRecovery: the hooks let the recovery query, restart and notify
 * through the state, while a listener feeds status changes back to it.
 */
#include "core/state/app_state_recovery.hpp"

#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/state/tunnel_check.hpp"

namespace zelk {

AppStateRecovery::AppStateRecovery(AppState& state, std::unique_ptr<SleepMonitor> sleep,
                                   std::unique_ptr<NetworkWatch> network) {
  // Holds the state by reference, as do the hooks below, so the state must outlive this object.
  const auto connected = [&state] { return state.status() == ConnectionStatus::connected; };
  ConnectionRecoveryHooks hooks{
      .isConnected = connected,
      .healthCheck = [] { return tunnelAnswers(VpnService::instance()); },
      .restart = [&state](std::string reason) { return state.restartSession(std::move(reason)); },
      .notice = [&state](std::string text) { state.addNotice(std::move(text)); }};
  // Created before the listener is added, because the listener dereferences _recovery on every
  // change.
  _recovery = std::make_unique<ConnectionRecovery>(
      std::move(hooks), sleep ? std::move(sleep) : std::make_unique<SleepMonitor>(),
      network ? std::move(network) : NetworkWatch::system());
  // Telling it the same status again is harmless, so every change will do.
  _listening = state.addListener([this, connected] { _recovery->connectionChanged(connected()); });
  _recovery->connectionChanged(connected());
}

}  // namespace zelk
