// The half of AppState that drives the tunnel: sessions, connect and
// disconnect, switching servers, latency probes and the health check that
// moves away from a pinned server that stopped answering.
#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "core/async/combinators.hpp"
#include "core/features/profiles/flag_emoji.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/auto_fallback.hpp"
#include "core/services/latency_probe.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"

namespace zelk {
namespace {

using std::chrono::milliseconds;
// Moves the tunnel through its phases and keeps the coarser status that listeners see in step.
// Each start, re-point and stop takes a new number from _attempt, awaits VpnService and settles
// the phase only if that number is still the latest, so the newest of several overlapping
// operations decides. Starts go through _beginStart and _runStart, re-points through _repoint,
// stops through _runStop. The service's streams, heard once bindVpnStatus has run, report what
// happens without them: a core exit leads to a delayed restart or to giving up, and a tunnel found
// running is taken over. A delayed health check may replace a pinned server.
constexpr milliseconds kHealthCheckDelay{3000};
// How long _probeViaCore waits after the URL test for figures still arriving on the delay stream
// before it marks a server as failed.
constexpr milliseconds kCoreProbeGrace{2000};
// Counted since the last connect(): with re-points inside the core, a pinned A may move to B and
// then to C, and the next check ends at once.
constexpr int kMaxFallbacks = 2;
// Restarts of a core that stopped by itself: at most this many within the
// window, the n-th after kFirstRestartDelay * 2^(n-1).
constexpr int kMaxRestarts = 3;
constexpr std::chrono::seconds kRestartWindow{60};
constexpr milliseconds kFirstRestartDelay{1000};

// Folds six phases into three statuses. A switch still counts as connected, and a pending restart
// counts as connecting, so listeners see neither as a disconnect.
ConnectionStatus statusOf(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::connecting:
    case ConnectionPhase::restarting:
      return ConnectionStatus::connecting;
    case ConnectionPhase::connected:
    case ConnectionPhase::switching:
      return ConnectionStatus::connected;
    case ConnectionPhase::disconnected:
    case ConnectionPhase::disconnecting:
      break;
  }
  return ConnectionStatus::disconnected;
}

// What the user is told of a failure: the message of our own errors.
std::string messageOf(std::exception_ptr error) {
  // Rethrowing is the way to get at the type behind an exception_ptr. A null pointer must not come
  // here, as rethrow_exception requires a real exception.
  try {
    std::rethrow_exception(error);
  } catch (const AppError& e) {
    return e.message();
  } catch (const StateError& e) {
    return e.message();
  } catch (...) {
    return textForm(std::current_exception());
  }
}

std::string qualifiedName(VpnConnectionStatus s) {
  return std::string("VpnConnectionStatus.") + vpnConnectionStatusName(s);
}

std::string qualifiedName(ConnectionStatus s) {
  return std::string("ConnectionStatus.") + connectionStatusName(s);
}

bool contains(const std::set<std::string>& set, const std::string& id) {
  return set.count(id) != 0;
}

}  // namespace

// Snapshot of what to run, taken from the present selection and routing. Empty when there are no
// servers; callers then refuse, disconnect or do nothing, each in its own way.
std::optional<VpnSession> AppState::buildSession() const {
  std::vector<Profile> servers = serversForSession();
  if (servers.empty()) return std::nullopt;
  VpnSession session;
  session.servers = std::move(servers);
  // The tag is set only for a pinned server. Under auto-select it stays empty, which also keeps
  // _checkSelectedServer away from the session.
  if (!_autoSelect && _selected) session.selectedTag = _selected->id;
  session.routingProfile = routingProfileForSession();
  session.routing = _routing;
  if (auto mobile = _mobileSession())
    session.mobileSession = std::make_shared<const VpnSession>(*mobile);
  return session;
}

// The companion session for the mobile profile. None is built when that profile is itself the
// pinned server, since the main session already leads there.
std::optional<VpnSession> AppState::_mobileSession() const {
  const std::optional<Profile> m = mobileProfile();
  if (!m) return std::nullopt;
  if (!_autoSelect && _selected && _selected->id == m->id) return std::nullopt;
  VpnSession session;
  session.servers = {*m};
  // A profile from a subscription brings all of that subscription's servers along; one without a
  // subscription, or whose subscription lists nothing, stays the only server. The tag below pins
  // the mobile profile in both cases.
  if (m->subscriptionId) {
    std::vector<Profile> servers = profilesOf(*m->subscriptionId);
    if (!servers.empty()) session.servers = std::move(servers);
  }
  session.selectedTag = m->id;
  session.routingProfile = _routingProfileOf(m);
  session.routing = _routing;
  return session;
}

const char* connectionPhaseName(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::disconnected:
      return "disconnected";
    case ConnectionPhase::connecting:
      return "connecting";
    case ConnectionPhase::connected:
      return "connected";
    case ConnectionPhase::switching:
      return "switching";
    case ConnectionPhase::restarting:
      return "restarting";
    case ConnectionPhase::disconnecting:
      return "disconnecting";
  }
  return "?";
}

// The table of legal phase changes. A new operation that has to interrupt another needs its move
// listed here, for instance switching to switching for a second re-point that overtakes the first.
bool connectionMoveAllowed(ConnectionPhase from, ConnectionPhase to) {
  using P = ConnectionPhase;
  switch (from) {
    case P::disconnected:
      // connected: the service reports a tunnel it runs (one left by an earlier run).
      return to == P::connecting || to == P::connected || to == P::disconnecting;
    case P::connecting:
      return to == P::connected || to == P::disconnected || to == P::disconnecting;
    // Everything but a repeat of itself: a running tunnel can be switched, restarted, reloaded,
    // stopped or lost.
    case P::connected:
      return to != P::connected;
    case P::switching:
      return to == P::connected || to == P::switching || to == P::connecting ||
             to == P::disconnecting || to == P::disconnected;
    case P::restarting:
      return to == P::connecting || to == P::disconnecting || to == P::disconnected;
    case P::disconnecting:
      // disconnecting: a second disconnect joins the first.
      return to == P::disconnected || to == P::connecting || to == P::disconnecting;
  }
  return false;
}

void AppState::_moveTo(ConnectionPhase to, const std::string& why) {
  // A move that is not made leaves the status and the listeners alone. One that is made notifies
  // only if the coarse status differs: connected to switching is silent, connected to restarting
  // is not.
  if (!_phase.moveTo(to, why)) return;
  const ConnectionStatus next = statusOf(to);
  if (next == _status) return;
  _status = next;
  notifyListeners();
}

bool AppState::_tunnelUp() const {
  return _phase.is(ConnectionPhase::connected) || _phase.is(ConnectionPhase::switching);
}

// Fails with StateError when there is nothing to connect to, otherwise with whatever the start
// fails with. The caller resumes once the start has been decided.
Task<void> AppState::connect() {
  const std::optional<VpnSession> session = buildSession();
  if (!session) throw StateError("Нет выбранного сервера");
  // A second call during a start shares that start's outcome, and the session just built is
  // dropped. The handle is copied because a newer start may replace _starting while this call is
  // suspended.
  if (_phase.is(ConnectionPhase::connecting) && _starting) {
    const SharedResult<void> running = *_starting;
    co_await running;
    co_return;
  }
  // Only connect() clears these budgets. Automatic restarts call _beginStart directly and so keep
  // their count; going through here, a core that keeps crashing would be restarted without end.
  _fallbackCount = 0;
  _restarts.clear();
  const SharedResult<void> outcome = _beginStart(*session, "connect", false);
  co_await outcome;
}

// Puts the start in _starting, where connect() can find and join it, and returns a handle of its
// own to the caller.
SharedResult<void> AppState::_beginStart(VpnSession session, std::string why, bool reload) {
  _starting.emplace(_scope, _runStart(std::move(session), std::move(why), reload));
  return *_starting;
}

// Runs in the state's scope. A start that a newer start or stop overtook
// leaves the phase to that one and fails with CancelledError.
Task<void> AppState::_runStart(VpnSession session, std::string why, bool reload) {
  // The number is taken before the first suspension, and a pending automatic restart is cancelled
  // with it, so that the timer cannot launch a second start on top of this one.
  const uint64_t attempt = ++_attempt;
  _restartTimer.cancel();
  _moveTo(ConnectionPhase::connecting, why);
  std::exception_ptr failure;
  try {
    VpnService& service = VpnService::instance();
    if (reload) {
      co_await service.reloadSession(std::move(session));
    } else {
      co_await service.startSession(std::move(session));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked before the result is looked at: even a start that succeeded must not set the phase
  // once a newer operation owns it.
  if (attempt != _attempt) throw CancelledError("the connection attempt was overtaken");
  if (failure) {
    // A cancelled start ends in disconnected just like a failed one; only the logged reason
    // differs. The error still reaches whoever awaits the outcome.
    _moveTo(ConnectionPhase::disconnected,
            isCancelled(failure) ? why + " cancelled" : why + " failed");
    std::rethrow_exception(failure);
  }
  _moveTo(ConnectionPhase::connected, why + ": the tunnel is up");
  _scheduleHealthCheck();
}

Task<void> AppState::disconnect() {
  const SharedResult<void> outcome(_scope, _runStop("disconnect"));
  co_await outcome;
}

// Draws from the same counter as the starts, so a stop issued during a start makes that start end
// with CancelledError, and a later start takes the phase away from this stop.
Task<void> AppState::_runStop(std::string why) {
  const uint64_t attempt = ++_attempt;
  _restartTimer.cancel();
  _moveTo(ConnectionPhase::disconnecting, why);
  std::exception_ptr failure;
  try {
    co_await VpnService::instance().stopVpn();
  } catch (...) {
    failure = std::current_exception();
  }
  if (attempt == _attempt) {
    // The phase becomes disconnected even if the stop failed, as otherwise it would stay in
    // disconnecting. The failure is passed on to the caller afterwards.
    _moveTo(ConnectionPhase::disconnected, failure ? why + ": the stop failed" : why + " done");
  }
  if (failure) std::rethrow_exception(failure);
}

void AppState::_setAutoSelect(bool value) {
  _autoSelect = value;
  _settings.setBool("auto_select", value);
}

// Pins a server. The choice is stored and announced even with the tunnel down; a running tunnel is
// then re-pointed if its core already knows the server, or reconnected if not.
Task<void> AppState::switchToProfile(Profile profile) {
  const bool inCore = contains(VpnService::instance().runningTags(), profile.id);
  _setActive(profile);
  _setAutoSelect(false);
  notifyListeners();
  if (_tunnelUp()) {
    // Named first: g++ 12 mishandles ?: temporaries inside a co_await.
    std::optional<std::string> tag;
    if (inCore) tag = profile.id;
    co_await _switchRunning(std::move(tag), "switchToProfile");
  }
}

Task<void> AppState::selectAuto(std::string subscriptionId) {
  const std::vector<Profile> servers = profilesOf(subscriptionId);
  if (servers.empty()) co_return;
  const std::set<std::string>& running = VpnService::instance().runningTags();
  // Starts as false for an empty core, because the loop alone would then have to find the
  // mismatch. With servers a, b, c and running tags a, b the result is false and the switch
  // becomes a reconnect.
  bool allInCore = !running.empty();
  for (const Profile& p : servers) allInCore = allInCore && contains(running, p.id);
  // A selected server that already belongs to the subscription is kept; otherwise the first one is
  // made active, so that the selection lies in the chosen subscription.
  if (!_selected || !_selected->subscriptionId || *_selected->subscriptionId != subscriptionId) {
    _setActive(servers.front());
  }
  _setAutoSelect(true);
  notifyListeners();
  if (_tunnelUp()) {
    std::optional<std::string> tag;
    if (allInCore) tag = "auto";
    co_await _switchRunning(std::move(tag), "selectAuto");
  }
}

// Tries the cheap way first, when there is a tag, and falls back to a full connect(). Failures are
// logged here and do not reach the caller; a cancelled connect is not even logged.
Task<void> AppState::_switchRunning(std::optional<std::string> tag, std::string label) {
  if (tag) {
    const SharedResult<bool> repointed(_scope, _repoint(*tag, label));
    if (co_await repointed) co_return;
  }
  std::exception_ptr failure;
  try {
    co_await connect();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !isCancelled(failure)) logVpnError(label, failure);
}

// True when nothing more is to be done: re-pointed, or overtaken by a newer
// start or stop. False: the caller reconnects.
Task<bool> AppState::_repoint(std::string tag, std::string label) {
  const uint64_t attempt = ++_attempt;
  // The phase is left in switching when the re-point fails. The caller's connect() then moves on
  // from there to connecting, a move the table allows.
  _moveTo(ConnectionPhase::switching, label);
  std::exception_ptr failure;
  try {
    co_await VpnService::instance().selectServer(tag);
  } catch (...) {
    failure = std::current_exception();
  }
  // Overtaken counts as finished: answering false here would make the caller reconnect over the
  // newer operation.
  if (attempt != _attempt) co_return true;
  if (!failure) {
    _moveTo(ConnectionPhase::connected, label + ": re-pointed");
    co_return true;
  }
  logVpnError(label + ": смена в ядре не удалась, переподключаемся", failure);
  co_return false;
}

// Applies changed settings to a tunnel that is up. If no servers remain the tunnel is stopped, and
// if the reload fails a full connect follows.
Task<void> AppState::_reloadIfConnected() {
  if (!_phase.is(ConnectionPhase::connected)) co_return;
  const std::optional<VpnSession> session = buildSession();
  if (!session) {
    co_await disconnect();
    co_return;
  }
  std::exception_ptr failure;
  try {
    const SharedResult<void> reloaded = _beginStart(*session, "reload", true);
    co_await reloaded;
  } catch (...) {
    // C++ forbids co_await inside a catch handler, so the error is kept and the reconnect is made
    // after the block.
    failure = std::current_exception();
  }
  if (!failure || isCancelled(failure)) co_return;
  logVpnError("reload не удался, переподключаемся", failure);
  co_await connect();
}

// Unlike connect(), leaves the restart and fallback counts as they are and does not throw when the
// start fails: the message goes to _lost instead. Callers have to look at the status to learn the
// result.
Task<void> AppState::restartSession(std::string reason) {
  if (!_phase.is(ConnectionPhase::connected) && !_phase.is(ConnectionPhase::restarting)) co_return;
  const std::optional<VpnSession> session = buildSession();
  if (!session) co_return;
  std::exception_ptr failure;
  try {
    const SharedResult<void> restarted = _beginStart(*session, "restart: " + reason, false);
    co_await restarted;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || isCancelled(failure)) co_return;
  logVpnError("restartSession", failure);
  _lost.add(messageOf(failure));
}

void AppState::_onCoreExit(const CoreExit& exit) {
  // A start, switch or stop in progress decides by its own outcome.
  if (!_phase.is(ConnectionPhase::connected)) return;
  const std::string code = std::to_string(exit.code);
  // A refused configuration gets no restart and uses up none of the restart budget.
  if (exit.code == CoreExit::kConfigError) {
    _giveUp(exit.message, "the core refused its configuration (code " + code + ")");
    return;
  }
  // Entries are in time order, so trimming the front is enough. After exits at 0, 10 and 20 s, one
  // at 50 s gives up; one at 61 s drops the first entry, finds two left and becomes attempt 3.
  const auto now = Scheduler::current().monotonic();
  while (!_restarts.empty() && now - _restarts.front() >= kRestartWindow) _restarts.pop_front();
  if (static_cast<int>(_restarts.size()) >= kMaxRestarts) {
    _giveUp(exit.message, "the core exited with code " + code + " after " +
                              std::to_string(kMaxRestarts) + " restarts within 60 s");
    return;
  }
  _restarts.push_back(now);
  const int attempt = static_cast<int>(_restarts.size());
  // Attempts 1, 2 and 3 wait 1000, 2000 and 4000 ms.
  const milliseconds delay = kFirstRestartDelay * (1 << (attempt - 1));
  _moveTo(ConnectionPhase::restarting, "the core exited with code " + code + "; restart " +
                                           std::to_string(attempt) + " of " +
                                           std::to_string(kMaxRestarts) + " in " +
                                           std::to_string(delay.count()) + " ms");
  _notices.add(L10n::s().noticeCoreRestarting(attempt, kMaxRestarts));
  // The start is only spawned by the timer. A start or stop made before it fires cancels it, and
  // _restartNow checks the phase again when it runs.
  _restartTimer = Scheduler::current().after(delay, [this, attempt, message = exit.message] {
    _scope.spawn(_restartNow(attempt, message));
  });
}

void AppState::_giveUp(const std::string& message, const std::string& why) {
  _moveTo(ConnectionPhase::disconnected, why);
  _lost.add(message);
}

Task<void> AppState::_restartNow(int attempt, std::string message) {
  // The phase may have left restarting between the timer and this point; the newer operation then
  // stands.
  if (!_phase.is(ConnectionPhase::restarting)) co_return;
  // Built afresh, so the restart uses the selection and routing as they are after the delay.
  const std::optional<VpnSession> session = buildSession();
  if (!session) {
    _giveUp(message, "nothing left to connect to");
    co_return;
  }
  const std::string why =
      "restart " + std::to_string(attempt) + " of " + std::to_string(kMaxRestarts);
  std::exception_ptr failure;
  try {
    const SharedResult<void> outcome = _beginStart(*session, why, false);
    co_await outcome;
  } catch (...) {
    failure = std::current_exception();
  }
  // A restart that fails to start is not tried again: the user is told why.
  if (failure && !isCancelled(failure)) _lost.add(messageOf(failure));
}

// Safe to call repeatedly: later calls return at once, so no event is handled twice. The status
// and exit listeners are in place before attach(), so anything sent during it would find them.
void AppState::bindVpnStatus() {
  if (_bound) return;
  _bound = true;
  VpnService& service = VpnService::instance();
  _statusSubscription =
      service.statusStream().listen([this](const VpnConnectionStatus& s) { _onVpnStatus(s); });
  _exitSubscription = service.exitStream().listen([this](const CoreExit& e) { _onCoreExit(e); });
  service.attach();
  _delaySubscription = service.delayStream().listen([this](const VpnDelay& d) { _onDelay(d); });
}

// Starts, switches and stops of this state decide the phase by their own
// outcome; the stream only tells of what happens without them.
void AppState::_onVpnStatus(VpnConnectionStatus s) {
  VpnService& service = VpnService::instance();
  // Requires the disconnected phase, since in any other one the tunnel belongs to an operation of
  // this state or is already accounted for.
  if (s == VpnConnectionStatus::started && _phase.is(ConnectionPhase::disconnected) &&
      service.state() == VpnService::State::running) {
    // A tunnel this state did not start (one left running by an earlier process).
    if (!service.currentSession()) {
      // A session that does not match the tunnel is only logged. The phase still becomes
      // connected, because a tunnel is in fact running.
      if (const auto session = buildSession(); session && !service.adoptSession(*session)) {
        logVpnInfo("AppState: работающий туннель не совпал с активным сервером");
      }
    }
    _moveTo(ConnectionPhase::connected, "the service runs a tunnel");
    _scheduleHealthCheck();
  }
  // A core that exited by itself comes on the exit stream; any other stop of
  // a tunnel that was up was made outside this state (quitting, an update).
  if (s == VpnConnectionStatus::stopped && _phase.is(ConnectionPhase::connected) &&
      service.state() != VpnService::State::exited) {
    _moveTo(ConnectionPhase::disconnected, "the service stopped the tunnel");
  }
  logVpnInfo(std::string("AppState: vpnStatus=") + qualifiedName(s) +
             " -> status=" + qualifiedName(_status));
}

void AppState::_onDelay(const VpnDelay& batch) {
  for (const auto& [id, ms] : batch) {
    // Figures for ids no longer in the repository are dropped, so deleted profiles do not come
    // back into _latencies.
    if (!_profileRepository.containsId(id)) continue;
    _latencies[id] = ms;
    _probing.erase(id);
  }
  notifyListeners();
}

// Splits the profiles: those known to the core of a running tunnel are measured through it, the
// rest directly, both groups at once. All are marked as probing first, so listeners see the
// measurement begin.
Task<void> AppState::probeLatencies(std::vector<Profile> profiles) {
  if (profiles.empty()) co_return;
  for (const Profile& p : profiles) _probing.insert(p.id);
  notifyListeners();
  std::vector<Profile> viaCore, direct;
  const std::set<std::string>& running = VpnService::instance().runningTags();
  for (const Profile& p : profiles) {
    const bool core = _tunnelUp() && contains(running, p.id);
    (core ? viaCore : direct).push_back(p);
  }
  std::vector<Task<void>> tasks;
  if (!viaCore.empty()) tasks.push_back(_probeViaCore(std::move(viaCore)));
  if (!direct.empty()) tasks.push_back(_probeDirect(std::move(direct)));
  co_await whenAll(std::move(tasks));
}

// The figures themselves arrive through _onDelay, which also clears the probing marks. This task
// only triggers the test and tidies up whatever got no answer.
Task<void> AppState::_probeViaCore(std::vector<Profile> viaCore) {
  std::exception_ptr failure;
  try {
    co_await VpnService::instance().urlTestAll();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logVpnError("URL-test ядра не удался", failure);
  co_await sleep(kCoreProbeGrace);
  for (const Profile& p : viaCore) {
    // The mark is erased first, whatever follows. A server without any figure gets -1, while one
    // with a figure from an earlier probe keeps it.
    if (_probing.erase(p.id) != 0 && _latencies.count(p.id) == 0) _latencies[p.id] = -1;
  }
  notifyListeners();
}

Task<void> AppState::_probeDirect(std::vector<Profile> direct) {
  LatencyProbe::Targets targets;
  std::set<std::string> hysteria;
  for (const Profile& p : direct) {
    const bool isHy2 = p.protocol == ProfileProtocol::hysteria2;
    if (isHy2) hysteria.insert(p.id);
    // A Hysteria2 server is tried over TCP on 443 rather than on its own port, which is a UDP one.
    targets.emplace_back(p.id, TcpTarget{p.host, isHy2 ? 443 : static_cast<int>(p.port)});
  }
  // The callback is a named local, not a temporary inside the co_await:
  // g++ 12 destroyed a capturing temporary there while the frame still used
  // what it shared (a use-after-free with any Hysteria2 server probed).
  auto udpOnly = std::make_shared<const std::set<std::string>>(std::move(hysteria));
  LatencyProbe::OnResult onResult = [this, udpOnly](const std::string& id,
                                                                           int ms) {
    if (ms < 0 && contains(*udpOnly, id)) {
      _latencies.erase(id);  // no figure rather than a failure: UDP servers refuse TCP
    } else {
      _latencies[id] = ms;
    }
    _probing.erase(id);
    notifyListeners();
  };
  co_await LatencyProbe::tcpMany(std::move(targets), std::move(onResult));
}

void AppState::_scheduleHealthCheck() {
  // A new generation voids every earlier check, including one already suspended in its
  // measurement, which cancelling a timer could not reach.
  const int generation = ++_healthGeneration;
  _healthTimer = Scheduler::current().after(
      kHealthCheckDelay, [this, generation] { _scope.spawn(_checkSelectedServer(generation)); });
}

Task<void> AppState::_checkSelectedServer(int generation) {
  // Asked both before and after the measurement, because the user may have switched to auto or
  // disconnected while it ran.
  const auto stillWanted = [&] {
    return generation == _healthGeneration && _phase.is(ConnectionPhase::connected) && !_autoSelect;
  };
  if (!stillWanted() || _fallbackCount >= kMaxFallbacks) co_return;
  VpnService& service = VpnService::instance();
  const std::optional<VpnSession>& session = service.currentSession();
  // Only a pinned server with at least one alternative is checked, and not when the session
  // carries a mobile session.
  if (!session || session->mobileSession || !session->selectedTag || session->servers.size() < 2) {
    co_return;
  }
  // A copy, because the service may change its session during the awaits below. The pointer
  // current refers into this copy and so stays valid to the end.
  const VpnSession running = *session;
  const std::string currentId = *running.selectedTag;
  const Profile* current = nullptr;
  for (const Profile& p : running.servers) {
    if (p.id == currentId) current = &p;
  }
  if (current == nullptr) co_return;

  // The measurement's own batch: complete when the task is, whatever the
  // delay stream still has on its way.
  VpnDelay measured;
  std::exception_ptr failure;
  try {
    measured = co_await service.urlTestAll();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logVpnError("Автонастройка: замер не удался", failure);
    co_return;
  }
  if (!stillWanted()) co_return;
  const auto it = measured.find(currentId);
  // Only a negative figure counts as silence. With no figure at all for the server nothing is
  // proved, and the pinned choice stays.
  if (it == measured.end() || it->second >= 0) co_return;
  const std::optional<Profile> fallback = pickFallback(*current, running.servers, measured);
  if (!fallback) {
    logVpnInfo("Автонастройка: «" + displayNameFor(*current) + "» не отвечает, замены нет");
    co_return;
  }
  ++_fallbackCount;
  // Servers by name: an id holds the server's user id or password.
  const std::string from = displayNameFor(*current), to = displayNameFor(*fallback);
  logVpnInfo("Автонастройка: «" + from + "» не отвечает → «" + to + "»");
  co_await switchToProfile(*fallback);
  _notices.add(L10n::s().noticeSwitched(from, to));
  // A re-point inside the core schedules no check by itself, so the replacement is checked from
  // here.
  _scheduleHealthCheck();
}

}  // namespace zelk
