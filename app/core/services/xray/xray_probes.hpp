#pragma once
// Measuring servers through the running core: every server has its own local
// HTTP proxy inbound ("probe-{i}") routed straight to its outbound, so a
// request to the connectivity check through that proxy travels the real
// tunnel path of that server. Results are milliseconds, -1 for a failure.
#include <functional>
#include <map>
#include <string>

#include "core/async/task.hpp"

namespace zelk {

class XrayProbes {
 public:
  using OnResult = std::function<void(const std::string& tag, int ms)>;

  // Server tag -> probe port, from the routing rules that send exactly one
  // "probe-" inbound to a server. Empty for an empty or unreadable text.
  static std::map<std::string, int> probePorts(const std::string& configText);

  // The "user:pass" a probe inbound asks for (its first HTTP account), or ""
  // when it asks for none; keyed by server tag like probePorts().
  static std::map<std::string, std::string> probeAccounts(const std::string& configText);

  // Probes every server at once; `onResult` once per server, as its result
  // arrives. Completes when all have.
  static Task<void> measureAll(std::string configText, OnResult onResult);

  // Two requests over one kept-alive connection through 127.0.0.1:`port`
  // (authenticated as `account`, "user:pass", when not empty): the second
  // one's time (the first one's when the second fails), or -1 when the first
  // fails or does not answer 204.
  static Task<int> viaProxy(int port, std::string account = "");
};

}  // namespace zelk
