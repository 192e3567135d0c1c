/*
 * Runs one session at a time on an engine made on first need and relays the engine's events to the
 * service's own streams. Starts and reloads meet in _start, which spawns _runStart in one scope;
 * stopVpn cancels that scope and spawns _runStop in another. Callers wait on a Completer's shared
 * result, not on the work itself. _state decides whether a request joins, replaces or waits for
 * the one before it, while _current and _runningTags are filled by a successful start and cleared
 * together when the core stops.
 */
#include "core/services/vpn_service.hpp"

#include "core/features/profiles/flag_emoji.hpp"
#include "core/services/xray/session_config.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"

namespace zelk {
namespace {

// How the log names a server: by its display name, never by its id, which
// holds the server's user id or password.
std::string serverLabel(const std::optional<VpnSession>& session, const std::string& tag) {
  if (tag == "auto") return tag;
  if (session) {
    for (const Profile& server : session->servers) {
      if (server.id == tag) return "«" + displayNameFor(server) + "»";
    }
  }
  return "?";
}

Task<std::string> defaultConfig(VpnSession session) {
  SessionConfigOptions options;
  options.tun = XrayDesktopEngine::platformTun();
  SessionConfig config = co_await buildSessionConfig(std::move(session), std::move(options));
  co_return std::move(config.json);
}

}  // namespace

VpnService& VpnService::instance() {
  static VpnService service;
  return service;
}

const char* VpnService::stateName(State state) {
  switch (state) {
    case State::idle:
      return "idle";
    case State::starting:
      return "starting";
    case State::running:
      return "running";
    case State::exited:
      return "exited";
    case State::stopping:
      return "stopping";
  }
  return "?";
}

// No state may move to itself, and stopping leads to idle alone, so _start has to wait for a stop
// and must skip the move when it is already starting. Going from idle to stopping is allowed
// because stopVpn runs its full course even with no session.
bool VpnService::_allows(State from, State to) {
  switch (from) {
    case State::idle:
      return to == State::starting || to == State::stopping;
    case State::starting:
      return to == State::running || to == State::idle || to == State::stopping;
    case State::running:
      return to == State::starting || to == State::exited || to == State::stopping;
    case State::exited:
      return to == State::starting || to == State::stopping;
    case State::stopping:
      return to == State::idle;
  }
  return false;
}

void VpnService::_moveTo(State to, const std::string& why) {
  _state.moveTo(to, why);
}

VpnEngine& VpnService::_ensureEngine() {
  if (!_engine) {
    _engine = _factory ? _factory() : std::make_unique<XrayDesktopEngine>();
    logVpnInfo("Created XrayDesktopEngine");
    // Once: the engine lives as long as the service, and rebinding could
    // drop events already on their way.
    _bindEngineStreams();
  }
  return *_engine;
}

void VpnService::attach() {
  _ensureEngine();
}

void VpnService::_bindEngineStreams() {
  _engineStatus.reset();
  _engineTraffic.reset();
  _engineDelay.reset();
  _engineError.reset();
  _engineExit.reset();
  if (!_engine) return;
  // Errors on the delay stream come out on the general error stream, while those of status and
  // traffic stay on the stream of the same kind.
  auto relayError = [this](std::exception_ptr e) { _error.addError(e); };
  _engineError = _engine->errorStream().listen([this](const std::string& m) { _error.add(m); });
  _engineExit = _engine->exitStream().listen([this](const CoreExit& e) { _onEngineExit(e); });
  _engineStatus = _engine->statusStream().listen(
      [this](const VpnConnectionStatus& status) { _onEngineStatus(status); },
      [this](std::exception_ptr e) { _status.addError(e); });
  _engineTraffic =
      _engine->trafficStream().listen([this](const VpnTraffic& t) { _traffic.add(t); },
                                      [this](std::exception_ptr e) { _traffic.addError(e); });
  _engineDelay =
      _engine->delayStream().listen([this](const VpnDelay& d) { _delay.add(d); }, relayError);
}

// During a start or a stop the state is left to that operation, but listeners get the exit
// whatever the state. The "stopped" that follows then finds exited, so _onEngineStatus clears the
// session without a second move.
void VpnService::_onEngineExit(const CoreExit& exit) {
  if (_state.is(State::running)) {
    _moveTo(State::exited, "the core exited by itself with code " + std::to_string(exit.code));
  }
  _exit.add(exit);
}

void VpnService::_onEngineStatus(VpnConnectionStatus status) {
  // While a start or reload runs, its own outcome says what runs; a
  // "stopped" of the core it replaces must not forget the new session.
  if (status == VpnConnectionStatus::stopped && !_state.is(State::starting)) {
    _runningTags.clear();
    _current.reset();
    if (_state.is(State::running)) _moveTo(State::exited, "the core stopped by itself");
  }
  // Passed on even when the session ignored it, so listeners do see the "stopped" of a core being
  // replaced by a reload.
  _status.add(status);
}

Task<std::string> VpnService::buildSessionConfigJson(VpnSession session) {
  if (_configBuilder) co_return co_await _configBuilder(std::move(session));
  co_return co_await defaultConfig(std::move(session));
}

void VpnService::_setRunning(const VpnSession& session) {
  _runningTags = session.tags();
  _current = session;
}

// Runs after the core is up, so a failure is logged and not thrown: the session goes on with
// whatever choice the core has made. With fewer than two servers there is nothing to choose
// between.
Task<void> VpnService::_pinSelected(const VpnSession& session) {
  if (!session.selectedTag || session.servers.size() < 2 || !_engine) co_return;
  const std::string tag = *session.selectedTag;
  std::exception_ptr failure;
  try {
    co_await _engine->selectOutbound(tag);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logVpnError("Закрепление сервера " + serverLabel(session, tag), failure);
}

Task<void> VpnService::startSession(VpnSession session) {
  logVpnInfo("startSession: " + std::to_string(session.servers.size()) +
             " серверов, выбран=" + serverLabel(session, session.selectedTag.value_or("auto")) +
             ", режим=" + routingModeName(session.routing.mode) +
             ", профиль маршрутизации=" + (session.routingProfile ? "есть" : "нет"));
  // The session given to this call is dropped here; the caller gets the outcome of the earlier
  // one. The result is taken out before the wait because _started is cleared before that outcome
  // is settled.
  if (_state.is(State::starting) && _started) {
    logVpnInfo("startSession skipped: already starting");
    const SharedResult<void> running = _started->result();
    co_await running;
    co_return;
  }
  co_await _start(std::move(session), false);
}

Task<void> VpnService::reloadSession(VpnSession session) {
  if (!_engine) {
    co_await startSession(std::move(session));
    co_return;
  }
  co_await _start(std::move(session), true);
}

Task<void> VpnService::_start(VpnSession session, bool reload) {
  // The stop must reach idle first, as stopping allows no move to starting.
  if (_state.is(State::stopping) && _stopped) {
    const SharedResult<void> stopping = _stopped->result();
    co_await stopping;
  }
  // A reload overtakes a start still running: the newer session wins.
  if (_state.is(State::starting)) _cancelStart();
  Completer<void> done;
  const std::string why = reload ? "reloadSession" : "startSession";
  // _cancelStart leaves the state as it was, so a replaced start is still in starting and another
  // move there would be refused by _allows.
  if (_state.is(State::starting)) {
    logVpnInfo("VpnService: " + why + " replaces the start in progress");
  } else {
    _moveTo(State::starting, why);
  }
  // Stored before the spawn, since _runStart clears _started at its end; storing it later could
  // leave a finished start behind. The copies of `done` share one outcome, which lets _cancelStart
  // settle it for the caller waiting below.
  _started = done;
  _startScope.spawn(_runStart(std::move(session), reload, done));
  const SharedResult<void> outcome = done.result();
  co_await outcome;
}

// Cancelled at any wait by stopVpn(): the frames go, nothing below the
// current await runs, and stopVpn() has settled `done`.
Task<void> VpnService::_runStart(VpnSession session, bool reload, Completer<void> done) {
  std::exception_ptr failure;
  try {
    VpnEngine& engine = _ensureEngine();
    const std::string text = co_await buildSessionConfigJson(session);
    // The pin has to be set before init(), which uses it for the configuration. Three servers with
    // "b" selected pin "b"; a single server passes none, which also clears the pin of an earlier
    // session.
    engine.pinServer(session.servers.size() >= 2 ? session.selectedTag : std::nullopt);
    if (reload) {
      co_await engine.reload(text);
    } else {
      logVpnInfo("Config built, length=" + std::to_string(text.size()));
      co_await engine.init(text);
      co_await engine.start();
    }
    // The session is recorded before the move to running, so whoever sees running also finds its
    // servers. The caller is released only after the pin attempt; a stopVpn() during that attempt
    // still ends its wait with CancelledError.
    _setRunning(session);
    _moveTo(State::running, reload ? "reloaded" : "the core is ready");
    co_await _pinSelected(session);
    logVpnInfo(reload ? "reloadSession done" : "VPN start completed");
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before `done` is settled, so that a caller resumed by the outcome finds no start in
  // progress.
  _started.reset();
  if (failure) {
    if (!reload) logVpnError("startSession failed", failure);
    // A core that failed to start is gone; a reload's old core went first.
    if (_state.is(State::starting)) _moveTo(State::idle, "the start failed");
    done.fail(failure);
  } else {
    done.complete();
  }
}

// The work is cancelled before its Completer is failed, so the old frames cannot settle it as
// well. The state is not touched: the caller either moves it on or reuses starting.
void VpnService::_cancelStart() {
  _startScope.cancelAll();
  if (_started && !_started->isDone()) {
    _started->fail(std::make_exception_ptr(CancelledError("the start was stopped")));
  }
  _started.reset();
}

Task<void> VpnService::stopVpn() {
  logVpnInfo("stopVpn called");
  if (_state.is(State::stopping) && _stopped) {
    const SharedResult<void> stopping = _stopped->result();
    co_await stopping;
    co_return;
  }
  // The start has to be gone before the engine is told to stop, or its remaining steps could bring
  // the core up again afterwards.
  _cancelStart();
  _moveTo(State::stopping, "stopVpn");
  Completer<void> done;
  _stopped = done;
  const SharedResult<void> stopping = done.result();
  // In the service's scope: a caller that stops waiting (a time limit at
  // quit) never leaves the session half stopped.
  _stopScope.spawn(_runStop(done));
  co_await stopping;
}

// A failed stop still forgets the session and ends in idle; the failure goes to the waiting
// callers. State and _stopped are updated before `done` is settled because a start waiting in
// _start resumes on it and needs idle to move from.
Task<void> VpnService::_runStop(Completer<void> done) {
  std::exception_ptr failure;
  try {
    if (_engine) co_await _engine->stop();
  } catch (...) {
    failure = std::current_exception();
  }
  _runningTags.clear();
  _current.reset();
  _stopped.reset();
  _moveTo(State::idle, failure ? "the stop failed" : "stopped");
  if (failure) {
    done.fail(failure);
  } else {
    done.complete();
  }
}

Task<void> VpnService::selectServer(std::string tag) {
  if (!_engine) throw StateError("Туннель не запущен");
  if (!_current) throw StateError("Нет текущей сессии");
  // For "auto" this is empty, yet it still fills the outer optional of copyWith, so the pin is
  // cleared and not kept.
  const std::optional<std::string> pinned =
      tag == "auto" ? std::nullopt : std::optional<std::string>(tag);
  if (_current->servers.size() >= 2) {
    // The exception is kept for later because a coroutine may not co_await inside a catch block,
    // and the fallback below is a reload that must be awaited.
    std::exception_ptr failure;
    try {
      co_await _engine->selectOutbound(tag);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      // The session may have ended while the command ran.
      if (_current) _current = _current->copyWith(pinned);
      logVpnInfo("selectServer без перезапуска: " + serverLabel(_current, tag));
      co_return;
    }
    logVpnError("selectServer через API не удался, перезапуск", failure);
  }
  // Checked again because a stop or an exit during the attempt above may have cleared the session;
  // reloading then would revive a tunnel that has ended.
  if (!_current) throw StateError("Нет текущей сессии");
  const VpnSession next = _current->copyWith(pinned);
  co_await reloadSession(next);
  logVpnInfo("selectServer: " + serverLabel(next, tag));
}

// A current session is kept and the answer is true without comparing tags.
bool VpnService::adoptSession(const VpnSession& session) {
  if (_current) return true;
  if (session.tags() != _runningTags) return false;
  _current = session;
  logVpnInfo("adoptSession: " + std::to_string(session.servers.size()) + " серверов");
  return true;
}

Task<VpnDelay> VpnService::urlTestAll() {
  if (!_engine) co_return VpnDelay{};
  co_return co_await _engine->urlTest();
}

std::optional<DateTime> VpnService::connectedAt() const {
  return _engine ? _engine->startedAt() : std::nullopt;
}

// The scopes are cancelled before the engine is destroyed because a suspended _runStart holds a
// reference to it.
void VpnService::resetForTests() {
  _startScope.cancelAll();
  _stopScope.cancelAll();
  _started.reset();
  _stopped.reset();
  _engineStatus.reset();
  _engineTraffic.reset();
  _engineDelay.reset();
  _engineError.reset();
  _engineExit.reset();
  _engine.reset();
  _factory = nullptr;
  _configBuilder = nullptr;
  // Replaced, not moved: _allows has no way from running or exited straight to idle.
  _state = StateMachine<State>("VpnService", State::idle, &stateName, &_allows);
  _current.reset();
  _runningTags.clear();
}

}  // namespace zelk
