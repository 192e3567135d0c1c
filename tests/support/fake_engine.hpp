#pragma once
// An engine double for tests of the VPN service and the application state:
// it runs no process, reports the status sequence of a real start and stop
// on the loop (a start takes 100 ms, a stop 10 ms, and a stop overtakes a
// start), records the calls it gets, and answers urlTest() with the delays
// the test sets. Tests of the real engine use the stand-in core.
#include <string>
#include <vector>

#include "core/services/vpn_engine.hpp"

namespace zelk::test {

class FakeEngine : public VpnEngine {
 public:
  // Shared with the test, which keeps a pointer after handing the engine over.
  struct Script {
    std::vector<std::string> calls;  // "init", "start", "stop", "select:<tag>", "urlTest"
    std::vector<std::string> configs;
    std::string startError;   // non-empty: start() fails with this AppError
    std::string selectError;  // non-empty: selectOutbound() fails
    VpnDelay delays;          // what urlTest() reports
  };

  explicit FakeEngine(Script& script) : _script(script) {}

  Task<void> init(std::string configText) override;
  Task<void> start() override;
  Task<void> stop() override;
  Task<void> selectOutbound(std::string tag) override;
  Task<VpnDelay> urlTest() override;
  // A ready core that exits by itself with `code`.
  void crash(const std::string& message, int code = 1);
  // One traffic report (bytes per second).
  void traffic(VpnTraffic rate) { _traffic.add(rate); }

  BroadcastStream<VpnConnectionStatus> statusStream() const override { return _status.stream(); }
  BroadcastStream<VpnTraffic> trafficStream() const override { return _traffic.stream(); }
  BroadcastStream<VpnDelay> delayStream() const override { return _delay.stream(); }
  BroadcastStream<std::string> errorStream() const override { return _error.stream(); }
  BroadcastStream<CoreExit> exitStream() const override { return _exit.stream(); }
  std::optional<DateTime> startedAt() const override { return _startedAt; }

 private:
  Script& _script;
  std::optional<DateTime> _startedAt;
  int _stops = 0;
  StreamController<VpnConnectionStatus> _status;
  StreamController<VpnTraffic> _traffic;
  StreamController<VpnDelay> _delay;
  StreamController<std::string> _error;
  StreamController<CoreExit> _exit;
};

// Resets the VPN service and has it run FakeEngines over `script`, with a
// configuration that names nothing; `made`, when given, points at the latest.
void useFakeEngine(FakeEngine::Script& script, FakeEngine** made = nullptr);

}  // namespace zelk::test
