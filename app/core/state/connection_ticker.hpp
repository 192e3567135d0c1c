#pragma once
// What the big power button does and what the screens around it count: the
// press (connect, disconnect or add a server), the connection time once a
// second from the moment the core became ready, the traffic as megabit
// rates, and the state's lost-connection messages and notices as snack
// bars. A screen owns one ticker; it lives as long as the screen.
#include <functional>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/scheduler.hpp"
#include "core/async/stream.hpp"
#include "core/async/task.hpp"
#include "core/services/vpn_engine.hpp"
#include "core/utils/date_time.hpp"

namespace zelk {

class AppState;
class VpnService;

enum class PowerState { off, connecting, on, empty };

// empty: no stored server at all; otherwise by the connection status.
PowerState powerStateOf(const AppState& state);

// Megabits (of 1024 x 1024 bits) per second of a byte rate.
double megabitsPerSecond(int64_t bytesPerSecond);

struct ConnectionTickerHooks {
  std::function<void()> redraw{};
  std::function<void(const std::string& message)> snack{};  // 4 s, when still shown
  std::function<void()> openAddServer{};
};

class ConnectionTicker {
 public:
  explicit ConnectionTicker(ConnectionTickerHooks hooks);
  ConnectionTicker(ConnectionTickerHooks hooks, VpnService& service);
  ~ConnectionTicker();
  ConnectionTicker(const ConnectionTicker&) = delete;
  ConnectionTicker& operator=(const ConnectionTicker&) = delete;

  // Follows this state from now on (again: nothing).
  void attach(AppState& state);
  // The power button. onNoServer runs when there is nothing to connect to.
  Task<void> togglePower(std::function<void()> onNoServer);

  const std::optional<DateTime>& connectedSince() const { return _connectedSince; }
  int64_t elapsedSeconds() const { return _elapsedSeconds; }
  double downMbps() const { return _downMbps; }
  double upMbps() const { return _upMbps; }

 private:
  void _onStatus();
  void _startTimer();
  void _tick();

  ConnectionTickerHooks _hooks;
  VpnService& _service;
  AppState* _state = nullptr;
  ChangeNotifier::ListenerHandle _listening;
  Timer _ticker;
  std::optional<DateTime> _connectedSince;
  int64_t _elapsedSeconds = 0;
  double _downMbps = 0;
  double _upMbps = 0;
  BroadcastStream<VpnTraffic>::StreamHandle _traffic;
  BroadcastStream<std::string>::StreamHandle _errors;
  BroadcastStream<std::string>::StreamHandle _notices;
  bool _streamsAttached = false;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace zelk
