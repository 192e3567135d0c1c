#pragma once
// What the VPN service drives: one engine that writes the core's
// configuration, runs the core, reports on four streams and stops it. The
// desktop engine (xray/xray_desktop_engine.hpp) is the one implementation.
//
// Status sequences: a successful start starting -> started; a failed start
// starting -> stopped (launch failure or exit) or starting -> stopping ->
// stopped (readiness time-out); a requested stop stopping -> stopped; a ready
// core that exits by itself: its exit on the exit stream, then stopped, then
// its message on the error stream.
//
// A stop overtakes a start: stop() while start() runs cancels it (the core,
// if launched, is stopped as on any stop) and start() then fails with
// CancelledError, never with a failure of its own.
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

// Probe results: server tag -> milliseconds (negative = failed).
using VpnDelay = std::map<std::string, int>;

// A ready core that exited without being asked to.
struct CoreExit {
  // The core's exit code; kConfigError when it refused its configuration.
  int code = 0;
  // What the user is told (the same text as on the error stream).
  std::string message;
  static constexpr int kConfigError = 23;
  bool operator==(const CoreExit&) const = default;
};

class VpnEngine {
 public:
  virtual ~VpnEngine() = default;

  // Writes the configuration the next start() uses.
  virtual Task<void> init(std::string configText) = 0;
  // Completes when the core is ready; throws AppError with the message to
  // show, or CancelledError when a stop() overtook it.
  virtual Task<void> start() = 0;
  // Completes when the core is gone; cancels a start in progress.
  virtual Task<void> stop() = 0;
  // stop(), init(configText), start(), in that order.
  virtual Task<void> reload(std::string configText);
  // Points the running balancer at `tag`, or back to its own choice for "auto".
  // An engine whose core cannot be switched while it runs throws AppError
  // unless the running core already leads to `tag`; the caller restarts it.
  virtual Task<void> selectOutbound(std::string tag) = 0;
  // The server the next init() should lead to when the core cannot be
  // switched while it runs (none: the balancer's own choice).
  virtual void pinServer(std::optional<std::string> /*tag*/) {}
  // Measures every server through the running core. Each result goes out on
  // delayStream() as it comes; the whole batch is also the task's value, for
  // callers that need all of it (no waiting for the stream to deliver).
  virtual Task<VpnDelay> urlTest() = 0;

  virtual BroadcastStream<VpnConnectionStatus> statusStream() const = 0;
  virtual BroadcastStream<VpnTraffic> trafficStream() const = 0;
  virtual BroadcastStream<VpnDelay> delayStream() const = 0;
  virtual BroadcastStream<std::string> errorStream() const = 0;
  // Each unexpected exit of a ready core, with its exit code.
  virtual BroadcastStream<CoreExit> exitStream() const = 0;

  // When the running core became ready; none while no ready core runs.
  virtual std::optional<DateTime> startedAt() const = 0;
};

}  // namespace zelk
