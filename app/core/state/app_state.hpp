#pragma once
// AppState: the application's central state. It owns the profile and
// subscription repositories, the routing settings, the selection (one server
// or automatic choice within a subscription), the connection status, the
// servers' latencies and the bookkeeping of running probes and refreshes.
//
// A change notifier: every change a screen can show is followed by one
// notification (listeners run synchronously inside it). Repositories never
// notify; AppState changes them and then notifies. Asynchronous operations
// re-read what they need after every await, and the health check guards its
// resumptions with a generation number, because a disconnect, a manual switch
// or a new connect may happen while it waits.
//
// The connection is one state machine (ConnectionPhase), changed only in
// _moveTo, which checks the move, logs from, to and why, sets `status` and
// notifies once. Starts, switches and stops run in the state's own scope and
// callers wait for their outcome, so a caller that stops waiting (a closed
// screen) never leaves the connection half way. A disconnect overtakes a
// connect at any of its waits: the core is stopped, the status ends
// disconnected, and the connect fails with CancelledError (show nothing).
//
// A core that stops by itself after the tunnel was up is started again after
// 1, 2 and 4 s, at most 3 times within 60 s of Scheduler time, each announced
// on notices(); never after exit code 23 (the core refused its configuration)
// and never after a restart's start failed. Then the status ends disconnected
// and the reason goes out on connectionLost().
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/change_notifier.hpp"
#include "core/async/scheduler.hpp"
#include "core/async/shared_result.hpp"
#include "core/async/stream.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"
#include "core/features/keys/key_resolver.hpp"
#include "core/features/profiles/profile.hpp"
#include "core/features/profiles/profile_repository.hpp"
#include "core/features/routing/routing_profile.hpp"
#include "core/features/routing/routing_settings.hpp"
#include "core/features/subscriptions/subscription.hpp"
#include "core/features/subscriptions/subscription_repository.hpp"
#include "core/services/vpn_engine.hpp"
#include "core/services/vpn_session.hpp"
#include "core/utils/state_machine.hpp"

namespace zelk {

class KvStore;
class HttpClient;

struct ImportResult {
  bool ok = false;
  std::string message;
};

// What the connection waits for; `status` is what each phase shows.
enum class ConnectionPhase {
  disconnected,   // no tunnel: waits for the user                  (disconnected)
  connecting,     // a start runs: waits for its outcome            (connecting)
  connected,      // the tunnel is up: waits for the user or an exit (connected)
  switching,      // re-points or reloads the running tunnel         (connected)
  restarting,     // the core stopped by itself: waits for the back-off delay (connecting)
  disconnecting,  // a stop runs: waits for its outcome             (disconnected)
};
const char* connectionPhaseName(ConnectionPhase phase);
// The moves the connection makes; any other is refused.
bool connectionMoveAllowed(ConnectionPhase from, ConnectionPhase to);

class AppState : public ChangeNotifier {
 public:
  // Loads everything from the open store (a StateError before KvStore::init()).
  AppState();
  ~AppState() override;
  void dispose();

  // --- data (read by every screen) ---
  std::vector<Profile> profiles() const { return _profileRepository.getAll(); }
  std::vector<Subscription> subscriptions() const { return _subscriptionRepository.getAll(); }
  std::vector<Profile> standaloneProfiles() const;
  std::vector<Profile> profilesOf(const std::string& subscriptionId) const;
  std::optional<Subscription> subscriptionOf(const std::optional<Profile>& profile) const;
  std::optional<Subscription> activeSubscription() const { return subscriptionOf(_selected); }
  std::vector<Profile> serversForSession() const;
  std::optional<RoutingProfile> routingProfileForSession() const;
  std::optional<Profile> mobileProfile() const;
  const RoutingSettings& routing() const { return _routing; }
  bool isProbing(const std::string& id) const { return _probing.count(id) != 0; }
  bool isRefreshing(const std::string& id) const { return _refreshing.count(id) != 0; }
  // One-line notices for the user, delivered on a later turn.
  BroadcastStream<std::string> notices() const { return _notices.stream(); }
  // Adds a notice from work that watches the state from outside (recovery).
  void addNotice(std::string text) { _notices.add(std::move(text)); }
  // The message of a tunnel that ended by itself for good (the core's exit
  // message, or why a restart could not start), once the restarts above are
  // over; the status is disconnected by then.
  BroadcastStream<std::string> connectionLost() const { return _lost.stream(); }
  ConnectionPhase connectionPhase() const { return _phase.state(); }

  // The server in use (or the one the next connect uses), whether the
  // subscription's fastest is picked automatically, what the connection shows
  // and the measured latencies (ms, -1 = no answer). Only this state writes
  // them; tests draw a state through AppStateTestAccess.
  const std::optional<Profile>& selected() const { return _selected; }
  bool autoSelect() const { return _autoSelect; }
  ConnectionStatus status() const { return _status; }
  const std::map<std::string, int>& latencies() const { return _latencies; }

  // --- data operations ---
  // Stores the settings and reloads a running tunnel with them. When the
  // tunnel takes them neither by a reload nor by a reconnect, the previous
  // settings are stored again and the tunnel brought back with them, so what
  // is stored is what runs; the failure is then rethrown for the caller.
  Task<void> setRouting(RoutingSettings settings);
  void removeProfile(const std::string& id);
  Task<void> removeSubscription(std::string subscriptionId);

  // --- imports and refreshes ---
  Task<ImportResult> importKey(std::string text);
  Task<ImportResult> importSubscription(std::string url, std::optional<bool> makeActive = {});
  Task<void> refreshSubscription(std::string subscriptionId);
  Task<void> refreshDueSubscriptions();

  // --- connection control ---
  std::optional<VpnSession> buildSession() const;
  // Fails with the error to show, or CancelledError when a disconnect
  // overtook it. While a connect runs, another one waits for it.
  Task<void> connect();
  // Cancels a connect or restart in progress; the status ends disconnected
  // also when the stop fails (the error is rethrown after).
  Task<void> disconnect();
  // Starts the running session again now (after a resume or a network
  // change, say): when the tunnel is up, or the core stopped by itself and a
  // restart is pending. Nothing otherwise. Completes when the tunnel is up
  // again; a failure is logged and ends on connectionLost(), never thrown.
  Task<void> restartSession(std::string reason);
  Task<void> switchToProfile(Profile profile);
  Task<void> selectAuto(std::string subscriptionId);
  Task<void> probeLatencies(std::vector<Profile> profiles);
  void bindVpnStatus();

  // The client subscription downloads go through (tests point it elsewhere);
  // none = a fresh client with the system's proxy settings per download.
  void setHttpClient(HttpClient* client) { _httpClient = client; }

 private:
  friend struct AppStateTestAccess;

  void _applyServers(const Subscription& subscription, const std::vector<Profile>& profiles,
                     bool makeActive);

  std::optional<Profile> _selected;
  bool _autoSelect = false;
  ConnectionStatus _status = ConnectionStatus::disconnected;
  std::map<std::string, int> _latencies;
  Task<ResolvedKey> _fetch(std::string url);
  RoutingSettings _loadRouting() const;
  void _storeRouting(RoutingSettings settings);
  void _migrateLegacyProfiles();
  void _forgetLatenciesOf(const std::string& subscriptionId, const std::set<std::string>& keep);
  void _setActive(const Profile& profile);
  std::optional<VpnSession> _mobileSession() const;
  std::optional<RoutingProfile> _routingProfileOf(const std::optional<Profile>& profile) const;
  void _moveTo(ConnectionPhase to, const std::string& why);
  bool _tunnelUp() const;
  // Starts (or reloads) in the state's scope; the outcome is kept in _starting.
  SharedResult<void> _beginStart(VpnSession session, std::string why, bool reload);
  Task<void> _runStart(VpnSession session, std::string why, bool reload);
  Task<void> _runStop(std::string why);
  Task<bool> _repoint(std::string tag, std::string label);
  void _onCoreExit(const CoreExit& exit);
  void _giveUp(const std::string& message, const std::string& why);
  Task<void> _restartNow(int attempt, std::string message);
  Task<void> _switchRunning(std::optional<std::string> tag, std::string label);
  void _setAutoSelect(bool value);
  Task<void> _reloadIfConnected();
  void _scheduleHealthCheck();
  Task<void> _checkSelectedServer(int generation);
  Task<void> _probeViaCore(std::vector<Profile> viaCore);
  Task<void> _probeDirect(std::vector<Profile> direct);
  void _onVpnStatus(VpnConnectionStatus status);
  void _onDelay(const VpnDelay& batch);

  KvStore& _settings;
  ProfileRepository _profileRepository;
  SubscriptionRepository _subscriptionRepository;
  RoutingSettings _routing;
  BroadcastStream<VpnConnectionStatus>::StreamHandle _statusSubscription;
  BroadcastStream<VpnDelay>::StreamHandle _delaySubscription;
  BroadcastStream<CoreExit>::StreamHandle _exitSubscription;
  bool _bound = false;
  StateMachine<ConnectionPhase> _phase{"AppState", ConnectionPhase::disconnected,
                                       &connectionPhaseName, &connectionMoveAllowed};
  // Every start, switch and stop takes the next number; one that finds a
  // newer number when it resumes was overtaken and leaves the phase alone.
  uint64_t _attempt = 0;
  std::optional<SharedResult<void>> _starting;  // the outcome of the start in progress
  std::deque<std::chrono::microseconds> _restarts;  // monotonic times, within the last 60 s
  Timer _restartTimer;
  StreamController<std::string> _lost;
  std::set<std::string> _probing;
  bool _refreshingDue = false;
  std::set<std::string> _refreshing;
  StreamController<std::string> _notices;
  int _healthGeneration = 0;
  int _fallbackCount = 0;
  Timer _healthTimer;
  HttpClient* _httpClient = nullptr;
  TaskScope _scope;  // work started and not awaited (the health check)
};

}  // namespace zelk
