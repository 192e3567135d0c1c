#pragma once
// What the commands that run the core (zelkctl up, zelkctl connect) share:
// one JSON line per status, traffic, delay and error event, and the ending of
// the run on SIGINT, SIGTERM or an unexpected exit of the core.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async/shared_result.hpp"
#include "core/async/stream.hpp"
#include "core/async/task.hpp"
#include "core/services/vpn_engine.hpp"

namespace zelk::cli {

// Prints one event as a line of compact JSON and flushes it, since readers
// take the output line by line through a pipe.
void emit(const nlohmann::ordered_json& event);

// Prints the events of an engine or of the VPN service for as long as it lives.
class EventPrinter {
 public:
  template <class Source>
  explicit EventPrinter(const Source& source)
      : EventPrinter(source.statusStream(), source.trafficStream(), source.delayStream(),
                     source.errorStream()) {}
  EventPrinter(BroadcastStream<VpnConnectionStatus> status, BroadcastStream<VpnTraffic> traffic,
               BroadcastStream<VpnDelay> delay, BroadcastStream<std::string> error);

 private:
  BroadcastStream<VpnConnectionStatus>::StreamHandle _status;
  BroadcastStream<VpnTraffic>::StreamHandle _traffic;
  BroadcastStream<VpnDelay>::StreamHandle _delay;
  BroadcastStream<std::string>::StreamHandle _error;
};

// Completes with the exit status: 0 after SIGINT, SIGTERM or SIGHUP (the
// terminal went away), 1 when the core ended by itself (a message on
// `coreErrors`). Made before the core starts, so an early Ctrl-C still stops
// it instead of leaving it running; the core, in a session of its own, hears
// of it only from us.
class Ending {
 public:
  explicit Ending(BroadcastStream<std::string> coreErrors);
  ~Ending();
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  SharedResult<int> result() const { return _done.result(); }
  bool signalled() const { return _done.isDone(); }

 private:
  static int onSignal(void* self);
  void finish(int status);

  std::vector<unsigned> _signals;
  BroadcastStream<std::string>::StreamHandle _coreGone;
  Completer<int> _done;
};

// Waits until the events already added (and those they cause) have reached
// the printer.
Task<void> flushEvents();

// Awaits a start; when it fails, lets the events out, prints the error and
// gives false.
Task<bool> started(Task<void> start);

// Runs a session on the loop to its end and gives its exit status (1 with
// the error when it throws); then prints what the engine and the application
// state logged, to standard error, for the person reading the terminal.
int runSessionToEnd(const std::string& command, Task<int> session);

}  // namespace zelk::cli
