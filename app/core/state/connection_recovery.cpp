#include "core/state/connection_recovery.hpp"

#include "core/l10n/l10n.hpp"
#include "core/utils/logger.hpp"

namespace zelk {

const char* recoveryPhaseName(RecoveryPhase phase) {
  switch (phase) {
    case RecoveryPhase::idle:
      return "idle";
    case RecoveryPhase::watching:
      return "watching";
    case RecoveryPhase::settling:
      return "settling";
    case RecoveryPhase::waitingForUplink:
      return "waitingForUplink";
    case RecoveryPhase::checking:
      return "checking";
    case RecoveryPhase::restarting:
      return "restarting";
  }
  return "?";
}

ConnectionRecovery::ConnectionRecovery(ConnectionRecoveryHooks hooks,
                                       std::unique_ptr<SleepMonitor> sleep,
                                       std::unique_ptr<NetworkWatch> network)
    : _hooks(std::move(hooks)), _sleep(std::move(sleep)), _network(std::move(network)) {
  _sleepEvents = _sleep->events().listen([this](const SleepEvent& event) { _onSleep(event); });
  _networkReports =
      _network->reports().listen([this](const NetworkReport& report) { _onNetwork(report); });
  _sleep->start();
  connectionChanged(_hooks.isConnected());
}

ConnectionRecovery::~ConnectionRecovery() {
  _scope.close();
  _settle.cancel();
}

void ConnectionRecovery::connectionChanged(bool connected) {
  if (connected) {
    // Only a tunnel coming up counts: owners may repeat what they know. What
    // the first connect or a restart did to the routes is ours.
    if (_phase != RecoveryPhase::idle && _phase != RecoveryPhase::restarting) return;
    _trustRoutesFromNow();
    _enter(RecoveryPhase::watching, "tunnel up");
    return;
  }
  if (_phase == RecoveryPhase::idle) return;
  ++_generation;  // voids a check in flight; a restart in flight runs on
  _enter(RecoveryPhase::idle, "tunnel down");
}

// The one place the phase changes: logs it, keeps the sleep lock exactly
// while the tunnel is up, and drops the wake timer once it is not needed.
void ConnectionRecovery::_enter(RecoveryPhase phase, const char* why) {
  if (phase == _phase) return;
  const RecoveryPhase from = std::exchange(_phase, phase);
  logVpnInfo(std::string("Восстановление: ") + recoveryPhaseName(from) + " -> " +
             recoveryPhaseName(phase) + " (" + why + ")");
  if (phase != RecoveryPhase::settling) _settle.cancel();
  if (phase == RecoveryPhase::idle || phase == RecoveryPhase::watching) {
    _cause = Cause::none;
    _recheck = false;
  }
  if (phase == RecoveryPhase::idle) {
    _sleep->release();
  } else if (from == RecoveryPhase::idle) {
    _sleep->hold();
  }
}

void ConnectionRecovery::_onSleep(SleepEvent event) {
  if (event == SleepEvent::sleeping) {
    // What was measured or waited for before the sleep means nothing after it.
    if (_phase == RecoveryPhase::settling || _phase == RecoveryPhase::checking) {
      ++_generation;
      _enter(RecoveryPhase::watching, "going to sleep");
    }
    return;
  }
  if (_phase == RecoveryPhase::waitingForUplink) {
    _cause = Cause::sleep;
    return;
  }
  if (_phase != RecoveryPhase::watching && _phase != RecoveryPhase::settling) return;
  _cause = Cause::sleep;
  _enter(RecoveryPhase::settling, "woke up");
  _settle = Scheduler::current().after(kWakeSettle, [this] { _afterSettle(); });
}

void ConnectionRecovery::_afterSettle() {
  // The network is still changing: its report comes soon and checks then.
  if (_network->settling()) return;
  _trigger();
}

void ConnectionRecovery::_onNetwork(const NetworkReport& report) {
  if (_phase == RecoveryPhase::idle || _phase == RecoveryPhase::restarting) return;
  if (_cause == Cause::none) _cause = Cause::network;
  if (!report.uplink) {
    ++_generation;  // a check without an uplink proves nothing
    _waitForUplink();
    return;
  }
  if (_phase == RecoveryPhase::checking) {
    _recheck = true;
    return;
  }
  if (_phase == RecoveryPhase::watching && report.burstStart < _ownRoutesUntil) {
    _cause = Cause::none;
    return;
  }
  _trigger();
}

void ConnectionRecovery::_trigger() {
  if (!_network->uplink()) {
    _waitForUplink();
    return;
  }
  _recheck = false;
  _enter(RecoveryPhase::checking, _cause == Cause::sleep ? "after sleep" : "network changed");
  _scope.spawn(_check(++_generation));
}

void ConnectionRecovery::_waitForUplink() {
  if (_phase == RecoveryPhase::waitingForUplink) return;
  _enter(RecoveryPhase::waitingForUplink, "no uplink");
  _hooks.notice(L10n::s().recoveryNoNetwork);
}

Task<void> ConnectionRecovery::_check(int generation) {
  bool answers = false;
  try {
    answers = co_await _hooks.healthCheck();
  } catch (...) {
    logVpnError("Восстановление: проверка не удалась", std::current_exception());
  }
  if (generation != _generation) co_return;
  if (!_hooks.isConnected()) {
    connectionChanged(false);
    co_return;
  }
  if (!answers) {
    co_await _restart(generation);
    co_return;
  }
  if (_recheck) {
    _trigger();
    co_return;
  }
  _enter(RecoveryPhase::watching, "tunnel answers");
}

Task<void> ConnectionRecovery::_restart(int generation) {
  const bool afterSleep = _cause == Cause::sleep;
  _enter(RecoveryPhase::restarting, "tunnel silent");
  _hooks.notice(afterSleep ? L10n::s().recoveryAfterSleep : L10n::s().recoveryAfterNetworkChange);
  try {
    co_await _hooks.restart(afterSleep ? "после сна" : "после смены сети");
  } catch (...) {
    logVpnError("Восстановление: перезапуск не удался", std::current_exception());
  }
  _trustRoutesFromNow();
  // The tunnel went down and up meanwhile: connectionChanged has the phase.
  if (generation != _generation) co_return;
  if (_hooks.isConnected()) {
    _enter(RecoveryPhase::watching, "restarted");
  } else {
    ++_generation;
    _enter(RecoveryPhase::idle, "restart left the tunnel down");
  }
}

void ConnectionRecovery::_trustRoutesFromNow() {
  _ownRoutesUntil = Scheduler::current().monotonic() +
                    std::chrono::duration_cast<std::chrono::microseconds>(kOwnRoutesGrace);
}

}  // namespace zelk
