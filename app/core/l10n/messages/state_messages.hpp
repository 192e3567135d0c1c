#pragma once
// Connection control, notices, importing keys and subscriptions.
// Plain texts are strings; texts with inserted values are functions.
#include <cstdint>
#include <functional>
#include <string>

namespace zelk {

struct StateMessages {
  std::string importUnsupportedFormat;   // input of no known kind
  std::string importUnrecognizedKey;     // a key text without a usable link
  std::string importNoSupportedServers;  // a list of links, none usable
  std::function<std::string(const std::string& kind)> importUnreadableFormat;
  std::function<std::string(const std::string& name)> importAdded;
  std::function<std::string(int64_t count)> importServersAdded;
  // The health check switched away from a server that stopped answering.
  std::function<std::string(const std::string& from, const std::string& to)> noticeSwitched;
  // The core stopped by itself and is started again: restart `attempt` of `limit`.
  std::function<std::string(int attempt, int limit)> noticeCoreRestarting;

  // The power button and the connection ticker.
  std::function<std::string(const std::string& error)> powerDisconnectError;
  std::function<std::string(const std::string& error)> powerConnectError;
  std::function<std::string(const std::string& message)> powerTunnelStopped;
  std::string powerChooseServer;  // the desktop page's "no server" hint

  static StateMessages en();
  static StateMessages ru();
};

}  // namespace zelk
