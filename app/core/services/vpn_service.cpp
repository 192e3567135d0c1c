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

VpnEngine& VpnService::_ensureEngine() {
  if (!_engine) {
    _engine = _factory ? _factory() : std::make_unique<XrayDesktopEngine>();
    logVpnInfo("Created XrayDesktopEngine");
  }
  return *_engine;
}

void VpnService::attach() {
  if (_engine) return;
  _ensureEngine();
  _bindEngineStreams();
}

void VpnService::_bindEngineStreams() {
  _engineStatus.reset();
  _engineTraffic.reset();
  _engineDelay.reset();
  _engineError.reset();
  if (!_engine) return;
  auto relayError = [this](std::exception_ptr e) { _error.addError(e); };
  _engineError = _engine->errorStream().listen([this](const std::string& m) { _error.add(m); });
  _engineStatus = _engine->statusStream().listen(
      [this](const VpnConnectionStatus& status) {
        if (status == VpnConnectionStatus::stopped) {
          _runningTags.clear();
          _current.reset();
        }
        _status.add(status);
      },
      [this](std::exception_ptr e) { _status.addError(e); });
  _engineTraffic =
      _engine->trafficStream().listen([this](const VpnTraffic& t) { _traffic.add(t); },
                                      [this](std::exception_ptr e) { _traffic.addError(e); });
  _engineDelay =
      _engine->delayStream().listen([this](const VpnDelay& d) { _delay.add(d); }, relayError);
}

Task<std::string> VpnService::buildSessionConfigJson(VpnSession session) {
  if (_configBuilder) co_return co_await _configBuilder(std::move(session));
  co_return co_await defaultConfig(std::move(session));
}

void VpnService::_setRunning(const VpnSession& session) {
  _runningTags = session.tags();
  _current = session;
}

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
  if (_starting) {
    logVpnInfo("startSession skipped: already starting");
    co_return;
  }
  _starting = true;
  std::exception_ptr failure;
  try {
    VpnEngine& engine = _ensureEngine();
    const std::string text = co_await buildSessionConfigJson(session);
    logVpnInfo("Config built, length=" + std::to_string(text.size()));
    co_await engine.init(text);
    _bindEngineStreams();
    co_await engine.start();
    _setRunning(session);
    co_await _pinSelected(session);
    logVpnInfo("VPN start completed");
    _starting = false;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logVpnError("startSession failed", failure);
    _starting = false;
    std::rethrow_exception(failure);
  }
}

Task<void> VpnService::reloadSession(VpnSession session) {
  if (!_engine) {
    co_await startSession(std::move(session));
    co_return;
  }
  const std::string text = co_await buildSessionConfigJson(session);
  co_await _engine->reload(text);
  _setRunning(session);
  co_await _pinSelected(session);
  logVpnInfo("reloadSession done");
}

Task<void> VpnService::stopVpn() {
  logVpnInfo("stopVpn called");
  if (_engine) co_await _engine->stop();
  _runningTags.clear();
  _current.reset();
}

Task<void> VpnService::selectServer(std::string tag) {
  if (!_engine) throw StateError("Туннель не запущен");
  if (!_current) throw StateError("Нет текущей сессии");
  const std::optional<std::string> pinned =
      tag == "auto" ? std::nullopt : std::optional<std::string>(tag);
  if (_current->servers.size() >= 2) {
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
  if (!_current) throw StateError("Нет текущей сессии");
  const VpnSession next = _current->copyWith(pinned);
  co_await reloadSession(next);
  logVpnInfo("selectServer: " + serverLabel(next, tag));
}

bool VpnService::adoptSession(const VpnSession& session) {
  if (_current) return true;
  if (session.tags() != _runningTags) return false;
  _current = session;
  logVpnInfo("adoptSession: " + std::to_string(session.servers.size()) + " серверов");
  return true;
}

Task<void> VpnService::urlTestAll() {
  if (_engine) co_await _engine->urlTest();
}

std::optional<DateTime> VpnService::connectedAt() const {
  return _engine ? _engine->startedAt() : std::nullopt;
}

void VpnService::resetForTests() {
  _engineStatus.reset();
  _engineTraffic.reset();
  _engineDelay.reset();
  _engineError.reset();
  _engine.reset();
  _factory = nullptr;
  _configBuilder = nullptr;
  _starting = false;
  _current.reset();
  _runningTags.clear();
}

}  // namespace zelk
