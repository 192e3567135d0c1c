/*
 * Names the two status enums, reduces the engine's four states to the three the application shows,
 * and builds the default restart from the engine's own virtual calls.
 */
#include "core/services/vpn_engine.hpp"

namespace zelk {

const char* vpnConnectionStatusName(VpnConnectionStatus status) {
  switch (status) {
    case VpnConnectionStatus::stopped:
      return "stopped";
    case VpnConnectionStatus::starting:
      return "starting";
    case VpnConnectionStatus::started:
      return "started";
    case VpnConnectionStatus::stopping:
      return "stopping";
  }
  return "stopped";
}

const char* connectionStatusName(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::disconnected:
      return "disconnected";
    case ConnectionStatus::connecting:
      return "connecting";
    case ConnectionStatus::connected:
      return "connected";
  }
  return "disconnected";
}

ConnectionStatus connectionStatusOf(VpnConnectionStatus status) {
  switch (status) {
    case VpnConnectionStatus::starting:
      return ConnectionStatus::connecting;
    case VpnConnectionStatus::started:
      return ConnectionStatus::connected;
    case VpnConnectionStatus::stopped:
    case VpnConnectionStatus::stopping:
      return ConnectionStatus::disconnected;
  }
  return ConnectionStatus::disconnected;
}

// Each step is awaited before the next, so an exception ends the reload where it occurs: if init()
// throws, the core has already been stopped and start() is not called.
Task<void> VpnEngine::reload(std::string configText) {
  co_await stop();
  co_await init(std::move(configText));
  co_await start();
}

}  // namespace zelk
