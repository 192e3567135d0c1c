#pragma once
// What the VPN service drives: one engine that writes the core's
// configuration, runs the core, reports on four streams and stops it. The
// desktop engine (xray/xray_desktop_engine.hpp) is the one implementation.
//
// Status sequences: a successful start starting -> started; a failed start
// starting -> stopped (launch failure or exit) or starting -> stopping ->
// stopped (readiness time-out); a requested stop stopping -> stopped; a ready
// core that exits by itself: stopped, plus its message on the error stream.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/async/stream.hpp"
#include "core/async/task.hpp"
#include "core/utils/date_time.hpp"

namespace zelk {

// The engine's own view of the core, in this order.
enum class VpnConnectionStatus { stopped, starting, started, stopping };

// What the application shows, in this order.
enum class ConnectionStatus { disconnected, connecting, connected };

// "stopped", "starting", "started", "stopping".
const char* vpnConnectionStatusName(VpnConnectionStatus status);
// "disconnected", "connecting", "connected".
const char* connectionStatusName(ConnectionStatus status);

// starting -> connecting, started -> connected, stopped and stopping -> disconnected.
ConnectionStatus connectionStatusOf(VpnConnectionStatus status);

// Bytes per second through the tunnel.
struct VpnTraffic {
  int64_t up = 0;
  int64_t down = 0;
  bool operator==(const VpnTraffic&) const = default;
};

// One probe result: server tag -> milliseconds (negative = failed).
using VpnDelay = std::map<std::string, int>;

class VpnEngine {
 public:
  virtual ~VpnEngine() = default;

  // Writes the configuration the next start() uses.
  virtual Task<void> init(std::string configText) = 0;
  // Completes when the core is ready; throws AppError with the message to show.
  virtual Task<void> start() = 0;
  // Completes when the core is gone.
  virtual Task<void> stop() = 0;
  // stop(), init(configText), start(), in that order.
  virtual Task<void> reload(std::string configText);
  // Points the running balancer at `tag`, or back to its own choice for "auto".
  virtual Task<void> selectOutbound(std::string tag) = 0;
  // Measures every server through the running core; results on delayStream().
  virtual Task<void> urlTest() = 0;

  virtual BroadcastStream<VpnConnectionStatus> statusStream() const = 0;
  virtual BroadcastStream<VpnTraffic> trafficStream() const = 0;
  virtual BroadcastStream<VpnDelay> delayStream() const = 0;
  virtual BroadcastStream<std::string> errorStream() const = 0;

  // When the running core became ready; none while no ready core runs.
  virtual std::optional<DateTime> startedAt() const = 0;
};

}  // namespace zelk
