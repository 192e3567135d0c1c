#include "core/services/sleep_monitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "core/async/gio.hpp"
#include "core/utils/logger.hpp"

namespace zelk {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kWho = "Dovo VUR";
constexpr const char* kWhy = "Checks the VPN tunnel after sleep";

// The lock's descriptor while it travels: closed unless someone takes it, so
// a reply that arrives after its caller has gone does not leak it.
class LockFd {
 public:
  explicit LockFd(int fd = -1) : _fd(fd) {}
  LockFd(LockFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  LockFd& operator=(LockFd&&) = delete;
  ~LockFd() {
    if (_fd >= 0) close(_fd);
  }
  int take() { return std::exchange(_fd, -1); }

 private:
  int _fd;
};

LockFd finishInhibit(GObject* source, GAsyncResult* result, GError** error) {
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds,
                                                                    result, error);
  if (reply == nullptr) return LockFd();
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // Taken out of the list rather than duplicated: the reply message that
  // holds the list may be freed late by GDBus's own thread, and the lock must
  // end exactly when we close it.
  int fd = -1;
  if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
    gint count = 0;
    gint* all = g_unix_fd_list_steal_fds(fds, &count);
    for (gint i = 0; i < count; ++i) {
      if (i == index) {
        fd = all[i];
      } else {
        close(all[i]);
      }
    }
    g_free(all);
  } else {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "Inhibit returned no lock");
  }
  if (fds != nullptr) g_object_unref(fds);
  return LockFd(fd);
}

}  // namespace

SleepMonitor::SleepMonitor(std::string busAddress) : _address(std::move(busAddress)) {}

SleepMonitor::~SleepMonitor() {
  _scope.close();
  _closeLock();
  if (_bus != nullptr) {
    if (_signal != 0) g_dbus_connection_signal_unsubscribe(_bus, _signal);
    // A connection of our own ends with us; the system bus is shared.
    if (!_address.empty()) g_dbus_connection_close(_bus, nullptr, nullptr, nullptr);
    g_object_unref(_bus);
  }
}

void SleepMonitor::start() {
  if (_started) return;
  _started = true;
  _scope.spawn(_connect());
}

void SleepMonitor::hold() {
  _wanted = true;
  _scope.spawn(_reconcile());
}

void SleepMonitor::release() {
  _wanted = false;
  _scope.spawn(_reconcile());
}

Task<void> SleepMonitor::_connect() {
  GObjectPtr<GDBusConnection> bus;
  try {
    if (_address.empty()) {
      bus = co_await GioCall<GObjectPtr<GDBusConnection>>(
          [](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
            g_bus_get(G_BUS_TYPE_SYSTEM, cancel, ready, data);
          },
          [](GObject*, GAsyncResult* result, GError** error) {
            return adoptRef(g_bus_get_finish(result, error));
          });
    } else {
      bus = co_await GioCall<GObjectPtr<GDBusConnection>>(
          [this](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
            g_dbus_connection_new_for_address(
                _address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancel, ready, data);
          },
          [](GObject*, GAsyncResult* result, GError** error) {
            return adoptRef(g_dbus_connection_new_for_address_finish(result, error));
          });
    }
  } catch (const IoError& error) {
    _unavailable(error.what());
    co_return;
  }
  _bus = bus.release();
  // The sender is logind's well-known name: another peer on the bus cannot
  // fake a wake.
  _signal = g_dbus_connection_signal_subscribe(
      _bus, kLogind, kManager, "PrepareForSleep", kManagerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean sleeping = FALSE;
        g_variant_get(parameters, "(b)", &sleeping);
        static_cast<SleepMonitor*>(self)->_onPrepareForSleep(sleeping);
      },
      this, nullptr);
  co_await _reconcile();
}

// Brings the lock in line with what is wanted, one bus call at a time; a
// change of mind during a call is picked up by the next round.
Task<void> SleepMonitor::_reconcile() {
  if (_busy || _bus == nullptr) co_return;
  _busy = true;
  while (true) {
    const bool want = _wanted && !_sleeping;
    if (!want && _fd >= 0) {
      _closeLock();
      continue;
    }
    if (!want || _fd >= 0) break;
    int fd = -1;
    try {
      fd = co_await _inhibit();
    } catch (const IoError& error) {
      _unavailable(error.what());
      break;
    }
    _fd = fd;
    _reported = false;  // logind is here (again)
  }
  _busy = false;
}

Task<int> SleepMonitor::_inhibit() {
  LockFd lock = co_await GioCall<LockFd>(
      [this](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
        g_dbus_connection_call_with_unix_fd_list(
            _bus, kLogind, kManagerPath, kManager, "Inhibit",
            g_variant_new("(ssss)", "sleep", kWho, kWhy, "delay"), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, cancel, ready, data);
      },
      finishInhibit);
  co_return lock.take();
}

void SleepMonitor::_onPrepareForSleep(bool sleeping) {
  if (sleeping == _sleeping) return;
  _sleeping = sleeping;
  if (sleeping) {
    logVpnInfo("Сон: система засыпает");
    _events.add(SleepEvent::sleeping);
    // Noted: now let the system go.
    _closeLock();
  } else {
    logVpnInfo("Сон: система проснулась");
    _events.add(SleepEvent::resumed);
  }
  _scope.spawn(_reconcile());
}

void SleepMonitor::_closeLock() {
  if (_fd < 0) return;
  close(_fd);
  _fd = -1;
}

void SleepMonitor::_unavailable(const std::string& why) {
  if (_reported) return;
  _reported = true;
  logVpnInfo("Сон: logind недоступен, пробуждение не отслеживается: " + why);
}

}  // namespace zelk
