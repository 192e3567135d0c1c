/*
 * Answers the VPN service from a script: an awaited call first logs itself, then sleeps on the
 * current scheduler and puts its results on the streams. start() and stop() may overlap and meet
 * through _stops. The script is held by reference, so a test can change errors and delays between
 * calls, and it must outlive the engine.
 */
#include "support/fake_engine.hpp"

#include "core/async/scheduler.hpp"
#include "core/services/vpn_service.hpp"
#include "core/utils/errors.hpp"

namespace zelk::test {

Task<void> FakeEngine::init(std::string configText) {
  _script.calls.push_back("init");
  _script.configs.push_back(std::move(configText));
  co_return;
}

Task<void> FakeEngine::start() {
  _script.calls.push_back("start");
  _status.add(VpnConnectionStatus::starting);
  // A stop during the sleep changes the count. With a start at 0 ms and a stop at 50 ms, "stopped"
  // is reported at 60 ms and the start throws at 100 ms, adding no status of its own.
  const int stops = _stops;
  co_await sleep(std::chrono::milliseconds(100));
  if (stops != _stops) throw CancelledError("the start was stopped");
  if (!_script.startError.empty()) {
    _status.add(VpnConnectionStatus::stopped);
    throw AppError(_script.startError);
  }
  _startedAt = Scheduler::current().now();
  _status.add(VpnConnectionStatus::started);
}

Task<void> FakeEngine::stop() {
  _script.calls.push_back("stop");
  // Counted before the first suspension, so a start that wakes during the stop's 10 ms already
  // sees it.
  ++_stops;
  _status.add(VpnConnectionStatus::stopping);
  co_await sleep(std::chrono::milliseconds(10));
  _startedAt.reset();
  _status.add(VpnConnectionStatus::stopped);
}

Task<void> FakeEngine::selectOutbound(std::string tag) {
  _script.calls.push_back("select:" + tag);
  co_await sleep(std::chrono::milliseconds(5));
  if (!_script.selectError.empty()) throw AppError(_script.selectError);
}

Task<VpnDelay> FakeEngine::urlTest() {
  _script.calls.push_back("urlTest");
  co_await sleep(std::chrono::milliseconds(50));
  // One copy serves both the stream and the caller, so they get the same delays.
  const VpnDelay delays = _script.delays;
  _delay.add(delays);
  co_return delays;
}

void FakeEngine::crash(const std::string& message, int code) {
  _startedAt.reset();
  _exit.add(CoreExit{code, message});
  _status.add(VpnConnectionStatus::stopped);
  _error.add(message);
}

void useFakeEngine(FakeEngine::Script& script, FakeEngine** made) {
  VpnService& service = VpnService::instance();
  service.resetForTests();
  // `script` is captured by reference and `made` is written again for each new engine. The service
  // owns the engine, so the pointer is valid only as long as the service keeps it.
  service.setEngineFactory([&script, made] {
    auto engine = std::make_unique<FakeEngine>(script);
    if (made != nullptr) *made = engine.get();
    return engine;
  });
  service.setConfigBuilder([](VpnSession) -> Task<std::string> { co_return "{}"; });
}

}  // namespace zelk::test
