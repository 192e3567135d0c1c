#pragma once
// NetworkWatch: changes of the system's network, reported once it has been
// quiet for two seconds.
//
// A change of network comes as a burst (links go down and up, routes and
// addresses are replaced one by one); acting on each step would be acting on
// a half-built network. Every raw change re-arms a 2-second timer on the
// Scheduler; when it fires the watch reports the burst once: whether an
// uplink (a default route) exists now, and when the burst began.
//
// The system watch follows GIO's default GNetworkMonitor ("network-changed"
// with its `network-available`). A plain NetworkWatch follows nothing; tests
// (and anything else that knows better) feed it through changed().
#include <chrono>
#include <memory>

#include "core/async/scheduler.hpp"
#include "core/async/stream.hpp"

typedef struct _GNetworkMonitor GNetworkMonitor;

namespace zelk {

struct NetworkReport {
  bool uplink = false;
  // When the burst's first change arrived, on the Scheduler's monotonic clock.
  std::chrono::microseconds burstStart{0};
};

class NetworkWatch {
 public:
  static constexpr Scheduler::Duration kQuiet = std::chrono::seconds(2);

  explicit NetworkWatch(bool uplink = true) : _uplink(uplink) {}
  virtual ~NetworkWatch() = default;
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Follows the system's default network monitor.
  static std::unique_ptr<NetworkWatch> system();

  // A raw change: `uplink` is whether a default route exists now.
  void changed(bool uplink);

  // The latest raw state (not waiting for quiet).
  bool uplink() const { return _uplink; }
  // A burst is in progress: a report is due within kQuiet.
  bool settling() const { return _quiet.active(); }
  BroadcastStream<NetworkReport> reports() const { return _reports.stream(); }

 private:
  void _report();

  bool _uplink;
  std::chrono::microseconds _burstStart{0};
  Timer _quiet;
  StreamController<NetworkReport> _reports;
};

}  // namespace zelk
