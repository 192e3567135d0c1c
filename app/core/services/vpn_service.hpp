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
//
// Its session is one state (State), changed only in _moveTo, which checks and
// logs every move. Starts and stops run in the service's own scopes and
// callers wait for their outcome, shared: a second startSession() while one
// runs waits for that one, and stopVpn() overtakes a start at any of its
// waits (building the configuration, writing it, the engine's start), which
// then fails with CancelledError.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/async/shared_result.hpp"
#include "core/async/stream.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"
#include "core/services/vpn_engine.hpp"
#include "core/services/vpn_session.hpp"
#include "core/utils/state_machine.hpp"

namespace zelk {

class VpnService {
 public:
  // What the session waits for.
  enum class State {
    idle,      // no session: waits for a start
    starting,  // a start or reload: waits for the configuration and the engine
    running,   // the session's core runs: waits for its exit, a reload or a stop
    exited,    // the core exited by itself: waits for a new start or a stop
    stopping,  // waits for the engine's stop
  };
  static const char* stateName(State state);

  using EngineFactory = std::function<std::unique_ptr<VpnEngine>()>;
  using ConfigBuilder = std::function<Task<std::string>(VpnSession)>;

  static VpnService& instance();

  // Creates the engine (when there is none) and binds its streams now, so a
  // tunnel left running by an earlier process is reported at start-up.
  void attach();
  // Completes when the tunnel is up; fails with the engine's error, or with
  // CancelledError when stopVpn() overtook it. While a start runs, another
  // call waits for that start and shares its outcome.
  Task<void> startSession(VpnSession session);
  // Rebuilds and restarts the running core; starts one when there is no engine.
  Task<void> reloadSession(VpnSession session);
  // Stops the core and forgets the session; cancels a start in progress.
  // Calls while a stop runs wait for that stop.
  Task<void> stopVpn();
  // Re-points the pinned server ("auto" = the balancer's own choice).
  Task<void> selectServer(std::string tag);
  // Takes `session` as current when its tags are what the core runs.
  bool adoptSession(const VpnSession& session);
  Task<std::string> buildSessionConfigJson(VpnSession session);
  // The engine's measurement of every running server (also on delayStream());
  // empty without an engine.
  Task<VpnDelay> urlTestAll();

  BroadcastStream<VpnConnectionStatus> statusStream() const { return _status.stream(); }
  BroadcastStream<VpnTraffic> trafficStream() const { return _traffic.stream(); }
  BroadcastStream<VpnDelay> delayStream() const { return _delay.stream(); }
  BroadcastStream<std::string> errorStream() const { return _error.stream(); }
  // Every unexpected exit of a ready core, with its exit code
  // (CoreExit::kConfigError: the core refused its configuration). It comes
  // before the "stopped" status of the same exit; when it arrives, state() is
  // exited unless a start or stop has begun since.
  BroadcastStream<CoreExit> exitStream() const { return _exit.stream(); }

  State state() const { return _state.state(); }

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
  static bool _allows(State from, State to);
  void _moveTo(State to, const std::string& why);
  VpnEngine& _ensureEngine();
  void _bindEngineStreams();
  void _onEngineStatus(VpnConnectionStatus status);
  void _onEngineExit(const CoreExit& exit);
  Task<void> _start(VpnSession session, bool reload);
  Task<void> _runStart(VpnSession session, bool reload, Completer<void> done);
  void _cancelStart();
  Task<void> _runStop(Completer<void> done);
  Task<void> _pinSelected(const VpnSession& session);
  void _setRunning(const VpnSession& session);

  std::unique_ptr<VpnEngine> _engine;
  EngineFactory _factory;
  ConfigBuilder _configBuilder;
  StateMachine<State> _state{"VpnService", State::idle, &stateName, &_allows};
  std::optional<Completer<void>> _started;  // while starting
  std::optional<Completer<void>> _stopped;  // while stopping
  TaskScope _startScope;                    // the start in progress
  TaskScope _stopScope;                     // the stop in progress
  std::optional<VpnSession> _current;
  std::set<std::string> _runningTags;
  StreamController<VpnConnectionStatus> _status;
  StreamController<VpnTraffic> _traffic;
  StreamController<VpnDelay> _delay;
  StreamController<std::string> _error;
  StreamController<CoreExit> _exit;
  BroadcastStream<VpnConnectionStatus>::StreamHandle _engineStatus;
  BroadcastStream<VpnTraffic>::StreamHandle _engineTraffic;
  BroadcastStream<VpnDelay>::StreamHandle _engineDelay;
  BroadcastStream<std::string>::StreamHandle _engineError;
  BroadcastStream<CoreExit>::StreamHandle _engineExit;
};

}  // namespace zelk
