#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon child whose address
// goes into DBUS_SESSION_BUS_ADDRESS. Start it before anything in the process
// connects to the session bus (GIO keeps its first connection). The daemon
// and the process's shared connection to it end with the object; the daemon
// also ends with the test process when that aborts.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "support/children.hpp"

namespace zelk::test {

// Starts a dbus-daemon child with `argv` (which must include
// --print-address=1) and reads the address it prints into `address`. Null,
// with a test failure, when it does not come up.
GSubprocess* startBusDaemon(const std::vector<std::string>& argv, std::string& address);

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !_address.empty(); }
  const std::string& address() const { return _address; }

  // Waits (up to about 10 s) until name has an owner on the bus.
  bool waitForName(const char* name) const;

 private:
  GSubprocess* _daemon = nullptr;
  std::string _address;
};

}  // namespace zelk::test
