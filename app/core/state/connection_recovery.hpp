#pragma once
// ConnectionRecovery: brings the tunnel back after the machine slept or the
// network changed under it.
//
// Both leave the core with dead connections, and it does not notice by
// itself. While the tunnel is up the recovery holds a sleep delay lock (so it
// hears of the sleep before it happens) and watches the network. After a wake
// it waits up to two seconds for the network to settle; after a change of
// network (reported once the network has been quiet for two seconds) it acts
// at once. Acting means: run the health check through the tunnel and restart
// the session when the check fails. Without an uplink there is nothing to
// check against and a restart would only dial into its own tunnel, so it
// tells the user once and waits for the uplink to come back, then checks.
//
// The owner calls connectionChanged() whenever the tunnel goes up or down.
// Every resumption is guarded by a generation number: a disconnect, a sleep
// or a lost uplink during a check voids it; a wake and a change of network
// close together give one check. A burst of network changes that began
// before the tunnel came up (or before a restart ended) is the tunnel's own
// routes and is not acted on.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/async/scheduler.hpp"
#include "core/async/stream.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"
#include "core/services/network_watch.hpp"
#include "core/services/sleep_monitor.hpp"

namespace zelk {

struct ConnectionRecoveryHooks {
  std::function<bool()> isConnected{};
  // Measures the running server through the tunnel: true when it answers.
  std::function<Task<bool>()> healthCheck{};
  // Restarts the running session; `reason` is for the log.
  std::function<Task<void>(std::string reason)> restart{};
  // A one-line notice for the user (already localised).
  std::function<void(std::string text)> notice{};
};

// What the recovery waits for.
enum class RecoveryPhase {
  idle,              // the tunnel is down: nothing to recover
  watching,          // the tunnel is up: for a wake or a change of network
  settling,          // woken: for the network to settle before checking
  waitingForUplink,  // for an uplink to check against
  checking,          // for the health check
  restarting,        // for the restart
};
const char* recoveryPhaseName(RecoveryPhase phase);

class ConnectionRecovery {
 public:
  static constexpr Scheduler::Duration kWakeSettle = std::chrono::seconds(2);
  // Route changes this soon after the tunnel came up are still its own.
  static constexpr Scheduler::Duration kOwnRoutesGrace = std::chrono::seconds(1);

  // Starts the sleep monitor; follows isConnected() from now on.
  ConnectionRecovery(ConnectionRecoveryHooks hooks, std::unique_ptr<SleepMonitor> sleep,
                     std::unique_ptr<NetworkWatch> network);
  ~ConnectionRecovery();
  ConnectionRecovery(const ConnectionRecovery&) = delete;
  ConnectionRecovery& operator=(const ConnectionRecovery&) = delete;

  void connectionChanged(bool connected);

  RecoveryPhase phase() const { return _phase; }
  SleepMonitor& sleepMonitor() { return *_sleep; }
  NetworkWatch& networkWatch() { return *_network; }

 private:
  enum class Cause { none, sleep, network };

  void _enter(RecoveryPhase phase, const char* why);
  void _onSleep(SleepEvent event);
  void _onNetwork(const NetworkReport& report);
  void _afterSettle();
  void _trigger();
  void _waitForUplink();
  Task<void> _check(int generation);
  Task<void> _restart(int generation);
  void _trustRoutesFromNow();

  ConnectionRecoveryHooks _hooks;
  std::unique_ptr<SleepMonitor> _sleep;
  std::unique_ptr<NetworkWatch> _network;
  RecoveryPhase _phase = RecoveryPhase::idle;
  Cause _cause = Cause::none;
  int _generation = 0;
  bool _recheck = false;  // the network changed again during a check
  std::chrono::microseconds _ownRoutesUntil{0};
  Timer _settle;
  BroadcastStream<SleepEvent>::StreamHandle _sleepEvents;
  BroadcastStream<NetworkReport>::StreamHandle _networkReports;
  TaskScope _scope;  // the check and the restart
};

}  // namespace zelk
