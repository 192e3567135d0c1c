/*
 * Turns the connection state into what a screen shows, and a press of the power button into the
 * matching action. attach() subscribes to the state; its notifications go through _onStatus(),
 * which starts the clock and the traffic listener when connected and stops both on any other
 * status. Results leave through optional hooks, so a hook is tested before it is called.
 * togglePower() does nothing until attach() has run.
 */
#include "core/state/connection_ticker.hpp"

#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"

namespace zelk {

PowerState powerStateOf(const AppState& state) {
  if (state.profiles().empty()) return PowerState::empty;
  switch (state.status()) {
    case ConnectionStatus::connected:
      return PowerState::on;
    case ConnectionStatus::connecting:
      return PowerState::connecting;
    default:
      return PowerState::off;
  }
}

// 1,310,720 bytes per second are 1.25 times 1024 x 1024 bytes; times 8 gives 10.
double megabitsPerSecond(int64_t bytesPerSecond) {
  return double(bytesPerSecond) / 1024.0 / 1024.0 * 8.0;
}

ConnectionTicker::ConnectionTicker(ConnectionTickerHooks hooks)
    : ConnectionTicker(std::move(hooks), VpnService::instance()) {}

ConnectionTicker::ConnectionTicker(ConnectionTickerHooks hooks, VpnService& service)
    : _hooks(std::move(hooks)), _service(service) {}

ConnectionTicker::~ConnectionTicker() = default;

void ConnectionTicker::attach(AppState& state) {
  if (_state == &state) return;
  _state = &state;
  _listening = state.addListener([this] { _onStatus(); });
  // Picks up a tunnel that is already up, without waiting for the next notification.
  _onStatus();
  if (_streamsAttached) return;
  _streamsAttached = true;
  // A tunnel that ended for good, not each core exit that a restart mends.
  _errors = state.connectionLost().listen([this](const std::string& message) {
    if (_hooks.snack) _hooks.snack(L10n::s().powerTunnelStopped(message));
  });
  _notices = state.notices().listen([this](const std::string& notice) {
    if (_hooks.snack) _hooks.snack(notice);
  });
}

Task<void> ConnectionTicker::togglePower(std::function<void()> onNoServer) {
  if (_state == nullptr) co_return;
  AppState& state = *_state;
  // The screen may close while connecting; what follows the await checks.
  std::weak_ptr<int> alive = _alive;
  std::optional<std::string> failure;
  switch (powerStateOf(state)) {
    case PowerState::on:
      try {
        co_await state.disconnect();
      } catch (const std::exception& e) {
        failure = L10n::s().powerDisconnectError(textForm(e));
      }
      break;
    case PowerState::empty:
      if (_hooks.openAddServer) _hooks.openAddServer();
      break;
    case PowerState::off:
      // A selected server without key text counts as nothing to connect to.
      if (!state.selected() || state.selected()->rawKey.empty()) {
        if (onNoServer) onNoServer();
        break;
      }
      try {
        co_await state.connect();
      } catch (const CancelledError&) {
        // A disconnect overtook it, as the user asked.
      } catch (const std::exception& e) {
        logVpnError("Connection failed", e);
        failure = L10n::s().powerConnectError(textForm(e));
      }
      break;
    case PowerState::connecting:
      break;
  }
  // alive is tested first: once the ticker is gone, _hooks must not be touched.
  if (failure && !alive.expired() && _hooks.snack) _hooks.snack(*failure);
}

// May run again with the status unchanged: a second call while connected finds _connectedSince set
// and _traffic active, and changes nothing. On any other status it redraws only if a time was
// being counted.
void ConnectionTicker::_onStatus() {
  if (_state != nullptr && _state->status() == ConnectionStatus::connected) {
    _startTimer();
    if (!_traffic.active()) {
      _traffic = _service.trafficStream().listen([this](const VpnTraffic& rate) {
        _downMbps = megabitsPerSecond(rate.down);
        _upMbps = megabitsPerSecond(rate.up);
        if (_hooks.redraw) _hooks.redraw();
      });
    }
    return;
  }
  _ticker.cancel();
  _traffic.reset();
  if (_connectedSince) {
    _connectedSince.reset();
    _elapsedSeconds = 0;
    _downMbps = 0;
    _upMbps = 0;
    if (_hooks.redraw) _hooks.redraw();
  }
}

void ConnectionTicker::_startTimer() {
  if (_connectedSince) return;
  // A screen opened in mid-session counts from the service's start time; the current time serves
  // only when the service has none.
  _connectedSince = _service.connectedAt().value_or(Scheduler::current().now());
  _tick();
  _ticker = Scheduler::current().every(std::chrono::seconds(1), [this] {
    if (!_connectedSince) return;
    _tick();
    if (_hooks.redraw) _hooks.redraw();
  });
}

// From the clock, not by counting ticks: a late tick loses nothing.
void ConnectionTicker::_tick() {
  // Whole seconds, the rest is cut off: 61,900 ms gives 61. _connectedSince must be set.
  _elapsedSeconds = (Scheduler::current().now().ms - _connectedSince->ms) / 1000;
}

}  // namespace zelk
