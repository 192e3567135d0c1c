/*
 * Connects the engine's event streams and the process's signals to the output and exit status of a
 * running session. EventPrinter writes each event as a JSON line, Ending turns the first signal or
 * core error into a status, and runSessionToEnd drives the session's task on the loop and prints
 * the log afterwards.
 */
#include "cli/session_events.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

#include "cli/command.hpp"
#include "core/async/loop.hpp"
#include "core/async/run.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"

namespace zelk::cli {

using Json = nlohmann::ordered_json;

void emit(const Json& event) {
  printJson(event);
}

EventPrinter::EventPrinter(BroadcastStream<VpnConnectionStatus> status,
                           BroadcastStream<VpnTraffic> traffic, BroadcastStream<VpnDelay> delay,
                           BroadcastStream<std::string> error)
    : _status(status.listen([](VpnConnectionStatus s) {
        emit({{"event", "status"}, {"value", vpnConnectionStatusName(s)}});
      })),
      _traffic(traffic.listen([](const VpnTraffic& t) {
        emit({{"event", "traffic"}, {"up", t.up}, {"down", t.down}});
      })),
      _delay(delay.listen([](const VpnDelay& d) {
        // One delay event may carry several servers; each gets its own line.
        for (const auto& [tag, ms] : d) emit({{"event", "delay"}, {"tag", tag}, {"ms", ms}});
      })),
      _error(error.listen([](const std::string& m) {
        emit({{"event", "error"}, {"message", m}});
      })) {}

Ending::Ending(BroadcastStream<std::string> coreErrors)
    : _coreGone(coreErrors.listen([this](const std::string&) { finish(kExitNothing); })) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    _signals.push_back(g_unix_signal_add(signal, &Ending::onSignal, this));
}

// The sources hold a raw pointer to this object, so they must go before it does.
Ending::~Ending() {
  for (const unsigned source : _signals) g_source_remove(source);
}

int Ending::onSignal(void* self) {
  static_cast<Ending*>(self)->finish(kExitOk);
  // Keeps the source installed: later signals are still caught, and the destructor has a live
  // source to remove.
  return G_SOURCE_CONTINUE;
}

void Ending::finish(int status) {
  // The first ending wins; a core error after Ctrl-C does not change status 0.
  if (!_done.isDone()) _done.complete(status);
}

Task<void> flushEvents() {
  co_await postedCallsDone();
}

Task<bool> started(Task<void> start) {
  std::exception_ptr failed;
  try {
    co_await std::move(start);
  } catch (...) {
    // co_await is not allowed inside a catch block, so the exception is kept until after it.
    failed = std::current_exception();
  }
  if (!failed) co_return true;
  co_await flushEvents();
  printText(stderr, textForm(failed));
  co_return false;
}

int runSessionToEnd(const std::string& command, Task<int> session) {
  int status = kExitNothing;
  try {
    status = runUntilComplete(std::move(session));
  } catch (const std::exception& e) {
    fail(command, textForm(e));
  }
  for (const auto& entry : vpnLogBuffer()) printText(stderr, entry.toString());
  return status;
}

}  // namespace zelk::cli
