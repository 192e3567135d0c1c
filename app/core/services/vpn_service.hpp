#pragma once
// VpnService: the one facade between the application state and the engine
// that runs the core. It turns a VpnSession into a configuration text,
// starts, reloads and stops the engine, re-points the running core without a
// restart when it can, remembers the running session, and re-publishes the
// engine's four streams on streams of its own that exist before any engine,
// so that screens can listen at any time.
//
// One per process (instance()); the engine is created on first need and lives
// until the process ends.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/async/stream.hpp"
#include "core/async/task.hpp"
#include "core/services/vpn_engine.hpp"
#include "core/services/vpn_session.hpp"

namespace zelk {

class VpnService {
 public:
  using EngineFactory = std::function<std::unique_ptr<VpnEngine>()>;
  using ConfigBuilder = std::function<Task<std::string>(VpnSession)>;

  static VpnService& instance();

  // Creates the engine (when there is none) and binds its streams now, so a
  // tunnel left running by an earlier process is reported at start-up.
  void attach();
  // Completes when the tunnel is up; fails with the engine's error.
  Task<void> startSession(VpnSession session);
  // Rebuilds and restarts the running core; starts one when there is no engine.
  Task<void> reloadSession(VpnSession session);
  Task<void> stopVpn();
  // Re-points the pinned server ("auto" = the balancer's own choice).
  Task<void> selectServer(std::string tag);
  // Takes `session` as current when its tags are what the core runs.
  bool adoptSession(const VpnSession& session);
  Task<std::string> buildSessionConfigJson(VpnSession session);
  Task<void> urlTestAll();

  BroadcastStream<VpnConnectionStatus> statusStream() const { return _status.stream(); }
  BroadcastStream<VpnTraffic> trafficStream() const { return _traffic.stream(); }
  BroadcastStream<VpnDelay> delayStream() const { return _delay.stream(); }
  BroadcastStream<std::string> errorStream() const { return _error.stream(); }

  std::optional<DateTime> connectedAt() const;
  const std::optional<VpnSession>& currentSession() const { return _current; }
  const std::set<std::string>& runningTags() const { return _runningTags; }
  bool hasEngine() const { return _engine != nullptr; }

  // The engine to create on first need (default: the desktop engine) and how
  // a session becomes a configuration text (default: the builder with the
  // system's TUN description and address pinning). For tests and zelkctl.
  void setEngineFactory(EngineFactory factory) { _factory = std::move(factory); }
  void setConfigBuilder(ConfigBuilder builder) { _configBuilder = std::move(builder); }
  // Forgets the engine, the session and the hooks (tests only).
  void resetForTests();

 private:
  VpnService() = default;
  VpnEngine& _ensureEngine();
  void _bindEngineStreams();
  Task<void> _pinSelected(const VpnSession& session);
  void _setRunning(const VpnSession& session);

  std::unique_ptr<VpnEngine> _engine;
  EngineFactory _factory;
  ConfigBuilder _configBuilder;
  bool _starting = false;
  std::optional<VpnSession> _current;
  std::set<std::string> _runningTags;
  StreamController<VpnConnectionStatus> _status;
  StreamController<VpnTraffic> _traffic;
  StreamController<VpnDelay> _delay;
  StreamController<std::string> _error;
  BroadcastStream<VpnConnectionStatus>::Subscription _engineStatus;
  BroadcastStream<VpnTraffic>::Subscription _engineTraffic;
  BroadcastStream<VpnDelay>::Subscription _engineDelay;
  BroadcastStream<std::string>::Subscription _engineError;
};

}  // namespace zelk
