/*
 * Runs one delay test through the service, collects from the delay stream the results of the
 * servers in use, and judges the tunnel by them.
 */
#include "core/state/tunnel_check.hpp"

#include <set>
#include <string>

#include "core/async/combinators.hpp"
#include "core/async/shared_result.hpp"
#include "core/services/vpn_service.hpp"

namespace zelk {
namespace {

// The last results still travel the engine's stream and the service's relay
// when urlTestAll returns.
constexpr std::chrono::milliseconds kLateResults{2000};

Task<void> arrival(SharedResult<void> results) {
  co_await results;
}

}  // namespace

Task<bool> tunnelAnswers(VpnService& service) {
  if (!service.currentSession()) co_return false;
  const VpnSession& session = *service.currentSession();
  const std::set<std::string> inUse =
      session.selectedTag ? std::set<std::string>{*session.selectedTag} : session.tags();
  VpnDelay measured;
  Completer<void> allIn;
  // Listens before the test starts, so that no early result is missed. The callback writes to
  // locals by reference and is detached before they are judged.
  auto listening = service.delayStream().listen([&](const VpnDelay& batch) {
    for (const auto& [id, ms] : batch) {
      if (inUse.count(id) != 0) measured[id] = ms;
    }
    if (measured.size() == inUse.size() && !allIn.isDone()) allIn.complete();
  });
  co_await service.urlTestAll();
  if (!allIn.isDone()) {
    try {
      co_await withTimeout(arrival(allIn.result()), kLateResults);
    } catch (const TimeoutError&) {
      // Measure with what came.
    }
  }
  listening.reset();
  if (measured.empty()) co_return true;
  for (const auto& [id, ms] : measured) {
    // A negative delay counts as no answer; with automatic choice, one server that answered is
    // enough.
    if (ms >= 0) co_return true;
  }
  co_return false;
}

}  // namespace zelk
