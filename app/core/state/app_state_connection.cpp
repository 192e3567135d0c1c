// The half of AppState that drives the tunnel: sessions, connect and
// disconnect, switching servers, latency probes and the health check that
// moves away from a pinned server that stopped answering.
#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "core/async/combinators.hpp"
#include "core/async/loop.hpp"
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
constexpr milliseconds kHealthCheckDelay{3000};
constexpr milliseconds kCoreProbeGrace{2000};
constexpr int kMaxFallbacks = 2;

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

std::optional<VpnSession> AppState::buildSession() const {
  std::vector<Profile> servers = serversForSession();
  if (servers.empty()) return std::nullopt;
  VpnSession session;
  session.servers = std::move(servers);
  if (!autoSelect && selected) session.selectedTag = selected->id;
  session.routingProfile = routingProfileForSession();
  session.routing = _routing;
  if (auto mobile = _mobileSession())
    session.mobileSession = std::make_shared<const VpnSession>(*mobile);
  return session;
}

std::optional<VpnSession> AppState::_mobileSession() const {
  const std::optional<Profile> m = mobileProfile();
  if (!m) return std::nullopt;
  if (!autoSelect && selected && selected->id == m->id) return std::nullopt;
  VpnSession session;
  session.servers = {*m};
  if (m->subscriptionId) {
    std::vector<Profile> servers = profilesOf(*m->subscriptionId);
    if (!servers.empty()) session.servers = std::move(servers);
  }
  session.selectedTag = m->id;
  session.routingProfile = _routingProfileOf(m);
  session.routing = _routing;
  return session;
}

Task<void> AppState::connect() {
  const std::optional<VpnSession> session = buildSession();
  if (!session) throw StateError("Нет выбранного сервера");
  _fallbackCount = 0;
  status = ConnectionStatus::connecting;
  notifyListeners();
  std::exception_ptr failure;
  try {
    co_await VpnService::instance().startSession(*session);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    status = ConnectionStatus::disconnected;
    notifyListeners();
    std::rethrow_exception(failure);
  }
}

Task<void> AppState::disconnect() {
  std::exception_ptr failure;
  try {
    co_await VpnService::instance().stopVpn();
  } catch (...) {
    failure = std::current_exception();
  }
  status = ConnectionStatus::disconnected;
  notifyListeners();
  if (failure) std::rethrow_exception(failure);
}

void AppState::_setAutoSelect(bool value) {
  autoSelect = value;
  _settings.setBool("auto_select", value);
}

Task<void> AppState::switchToProfile(Profile profile) {
  const bool inCore = contains(VpnService::instance().runningTags(), profile.id);
  _setActive(profile);
  _setAutoSelect(false);
  notifyListeners();
  if (status == ConnectionStatus::connected) {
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
  bool allInCore = !running.empty();
  for (const Profile& p : servers) allInCore = allInCore && contains(running, p.id);
  if (!selected || !selected->subscriptionId || *selected->subscriptionId != subscriptionId) {
    _setActive(servers.front());
  }
  _setAutoSelect(true);
  notifyListeners();
  if (status == ConnectionStatus::connected) {
    std::optional<std::string> tag;
    if (allInCore) tag = "auto";
    co_await _switchRunning(std::move(tag), "selectAuto");
  }
}

Task<void> AppState::_switchRunning(std::optional<std::string> tag, std::string label) {
  if (tag) {
    std::exception_ptr failure;
    try {
      co_await VpnService::instance().selectServer(*tag);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    logVpnError(label + ": смена в ядре не удалась, переподключаемся", failure);
  }
  std::exception_ptr failure;
  try {
    co_await connect();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logVpnError(label, failure);
}

Task<void> AppState::_reloadIfConnected() {
  if (status != ConnectionStatus::connected) co_return;
  const std::optional<VpnSession> session = buildSession();
  if (!session) {
    co_await disconnect();
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await VpnService::instance().reloadSession(*session);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logVpnError("reload не удался, переподключаемся", failure);
    co_await connect();
  }
}

void AppState::bindVpnStatus() {
  if (_bound) return;
  _bound = true;
  VpnService& service = VpnService::instance();
  _statusSubscription =
      service.statusStream().listen([this](const VpnConnectionStatus& s) { _onVpnStatus(s); });
  service.attach();
  _delaySubscription = service.delayStream().listen([this](const VpnDelay& d) { _onDelay(d); });
}

void AppState::_onVpnStatus(VpnConnectionStatus s) {
  VpnService& service = VpnService::instance();
  if (s == VpnConnectionStatus::started && !service.currentSession()) {
    // A tunnel left running by an earlier process.
    if (const auto session = buildSession(); session && !service.adoptSession(*session)) {
      logVpnInfo("AppState: работающий туннель не совпал с активным сервером");
    }
  }
  const ConnectionStatus previous = status;
  status = connectionStatusOf(s);
  if (status == ConnectionStatus::connected && previous != ConnectionStatus::connected) {
    _scheduleHealthCheck();
  }
  logVpnInfo(std::string("AppState: vpnStatus=") + qualifiedName(s) +
             " -> status=" + qualifiedName(status));
  notifyListeners();
}

void AppState::_onDelay(const VpnDelay& batch) {
  for (const auto& [id, ms] : batch) {
    if (!_profileRepository.containsId(id)) continue;
    latencies[id] = ms;
    _probing.erase(id);
  }
  notifyListeners();
}

Task<void> AppState::probeLatencies(std::vector<Profile> profiles) {
  if (profiles.empty()) co_return;
  for (const Profile& p : profiles) _probing.insert(p.id);
  notifyListeners();
  std::vector<Profile> viaCore, direct;
  const std::set<std::string>& running = VpnService::instance().runningTags();
  for (const Profile& p : profiles) {
    const bool core = status == ConnectionStatus::connected && contains(running, p.id);
    (core ? viaCore : direct).push_back(p);
  }
  std::vector<Task<void>> tasks;
  if (!viaCore.empty()) tasks.push_back(_probeViaCore(std::move(viaCore)));
  if (!direct.empty()) tasks.push_back(_probeDirect(std::move(direct)));
  co_await whenAll(std::move(tasks));
}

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
    if (_probing.erase(p.id) != 0 && latencies.count(p.id) == 0) latencies[p.id] = -1;
  }
  notifyListeners();
}

Task<void> AppState::_probeDirect(std::vector<Profile> direct) {
  LatencyProbe::Targets targets;
  std::set<std::string> hysteria;
  for (const Profile& p : direct) {
    const bool isHy2 = p.protocol == ProfileProtocol::hysteria2;
    if (isHy2) hysteria.insert(p.id);
    targets.emplace_back(p.id, TcpTarget{p.host, isHy2 ? 443 : static_cast<int>(p.port)});
  }
  // The callback is a named local, not a temporary inside the co_await:
  // g++ 12 destroyed a capturing temporary there while the frame still used
  // what it shared (a use-after-free with any Hysteria2 server probed).
  auto udpOnly = std::make_shared<const std::set<std::string>>(std::move(hysteria));
  LatencyProbe::OnResult onResult = [this, udpOnly](const std::string& id,
                                                                           int ms) {
    if (ms < 0 && contains(*udpOnly, id)) {
      latencies.erase(id);  // no figure rather than a failure: UDP servers refuse TCP
    } else {
      latencies[id] = ms;
    }
    _probing.erase(id);
    notifyListeners();
  };
  co_await LatencyProbe::tcpMany(std::move(targets), std::move(onResult));
}

void AppState::_scheduleHealthCheck() {
  const int generation = ++_healthGeneration;
  _healthTimer = Scheduler::current().after(
      kHealthCheckDelay, [this, generation] { _scope.spawn(_checkSelectedServer(generation)); });
}

Task<void> AppState::_checkSelectedServer(int generation) {
  const auto stillWanted = [&] {
    return generation == _healthGeneration && status == ConnectionStatus::connected && !autoSelect;
  };
  if (!stillWanted() || _fallbackCount >= kMaxFallbacks) co_return;
  VpnService& service = VpnService::instance();
  const std::optional<VpnSession>& session = service.currentSession();
  if (!session || session->mobileSession || !session->selectedTag || session->servers.size() < 2) {
    co_return;
  }
  const VpnSession running = *session;
  const std::string currentId = *running.selectedTag;
  const Profile* current = nullptr;
  for (const Profile& p : running.servers) {
    if (p.id == currentId) current = &p;
  }
  if (current == nullptr) co_return;

  VpnDelay measured;
  auto listening = service.delayStream().listen([&measured](const VpnDelay& batch) {
    for (const auto& [id, ms] : batch) measured[id] = ms;
  });
  std::exception_ptr failure;
  try {
    co_await service.urlTestAll();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logVpnError("Автонастройка: замер не удался", failure);
    co_return;
  }
  // The last results are still on their way: one turn through the engine's
  // stream, one through the service's relay.
  co_await nextTurn();
  co_await nextTurn();
  listening.reset();
  if (!stillWanted()) co_return;
  const auto it = measured.find(currentId);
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
  _scheduleHealthCheck();
}

}  // namespace zelk
