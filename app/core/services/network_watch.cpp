#include "core/services/network_watch.hpp"

#include <gio/gio.h>

namespace zelk {
namespace {

// Follows GIO's monitor, which picks the system's own (NetworkManager's, the
// portal's in a sandbox, else the kernel's routes). Its "network-available"
// means a default route for IPv4 or IPv6; the tunnel's own routes are two
// half-ranges, never a default route, so they do not hide a lost uplink.
class SystemNetworkWatch final : public NetworkWatch {
 public:
  explicit SystemNetworkWatch(GNetworkMonitor* monitor)
      : NetworkWatch(g_network_monitor_get_network_available(monitor) != FALSE),
        _monitor(G_NETWORK_MONITOR(g_object_ref(monitor))) {
    _handler =
        g_signal_connect(_monitor, "network-changed",
                         G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                           static_cast<SystemNetworkWatch*>(self)->changed(available != FALSE);
                         }),
                         this);
  }
  ~SystemNetworkWatch() override {
    g_signal_handler_disconnect(_monitor, _handler);
    g_object_unref(_monitor);
  }

 private:
  GNetworkMonitor* _monitor;
  gulong _handler = 0;
};

}  // namespace

std::unique_ptr<NetworkWatch> NetworkWatch::system() {
  return std::make_unique<SystemNetworkWatch>(g_network_monitor_get_default());
}

void NetworkWatch::changed(bool uplink) {
  _uplink = uplink;
  if (!_quiet.active()) _burstStart = Scheduler::current().monotonic();
  _quiet = Scheduler::current().after(kQuiet, [this] { _report(); });
}

void NetworkWatch::_report() {
  _reports.add(NetworkReport{.uplink = _uplink, .burstStart = _burstStart});
}

}  // namespace zelk
