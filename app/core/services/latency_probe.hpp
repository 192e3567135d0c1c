#pragma once
// Measuring servers without the core: the time to open a plain TCP
// connection (name resolution included). Used while disconnected and by the
// location sheet. At most six connection attempts are in flight at once.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/task.hpp"

namespace zelk {

struct TcpTarget {
  std::string host;
  int port = 0;
};

class LatencyProbe {
 public:
  static constexpr int kFailed = -2;
  static constexpr size_t kWorkers = 6;

  using OnResult = std::function<void(const std::string& key, int ms)>;
  // Keys (server ids) with their targets, probed in this order.
  using Targets = std::vector<std::pair<std::string, TcpTarget>>;

  // Milliseconds until connected (3 s connect limit after resolution), or
  // nothing on any failure.
  static Task<std::optional<int>> tcp(std::string host, int port);

  // Probes every target with at most kWorkers in flight; `onResult` once per
  // key in completion order; failures are kFailed. The map holds every key.
  static Task<std::map<std::string, int>> tcpMany(Targets targets, OnResult onResult);
};

}  // namespace zelk
