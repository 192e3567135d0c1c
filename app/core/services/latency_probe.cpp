/*
 * Probes a list of targets through a small pool of coroutines that share one cursor and one result
 * map. tcpMany sets up the shared state and awaits the workers; each worker takes a target, awaits
 * tcp and records the outcome before taking another. tcp narrows tcpProbe's answer to an int.
 */
#include "core/services/latency_probe.hpp"

#include <algorithm>

#include "core/async/combinators.hpp"
#include "core/net/tcp_probe.hpp"

namespace zelk {

using namespace std::chrono_literals;

namespace {

struct Shared {
  LatencyProbe::Targets targets;
  size_t cursor = 0;
  std::map<std::string, int> results;
  LatencyProbe::OnResult onResult;
};

// Takes the next target until none is left; the steps between awaits run
// without interruption, so sharing the cursor is safe.
Task<void> worker(Shared* shared) {
  while (shared->cursor < shared->targets.size()) {
    const auto& [key, target] = shared->targets[shared->cursor++];
    const auto ms = co_await LatencyProbe::tcp(target.host, target.port);
    const int result = ms ? *ms : LatencyProbe::kFailed;
    shared->results[key] = result;
    if (shared->onResult) shared->onResult(key, result);
  }
}

}  // namespace

Task<std::optional<int>> LatencyProbe::tcp(std::string host, int port) {
  const auto elapsed = co_await tcpProbe(std::move(host), port, 3s);
  if (!elapsed) co_return std::nullopt;
  co_return static_cast<int>(elapsed->count());
}

Task<std::map<std::string, int>> LatencyProbe::tcpMany(Targets targets, OnResult onResult) {
  Shared shared{std::move(targets), 0, {}, std::move(onResult)};
  // 10 targets give 6 workers, 3 give 3, and none still gives 1, which finishes at once.
  const size_t count = std::max<size_t>(1, std::min(kWorkers, shared.targets.size()));
  std::vector<Task<void>> workers;
  // Workers point into this frame, so they must finish before the results are moved out.
  for (size_t i = 0; i < count; ++i) workers.push_back(worker(&shared));
  co_await whenAll(std::move(workers));
  co_return std::move(shared.results);
}

}  // namespace zelk
