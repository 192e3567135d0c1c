// zelkctl connect: the app's own connect without its window. The selected
// server of the user's store, the same application state with its health
// check and automatic fallback, the same event lines as `zelkctl up` plus the
// notices the app would show, until SIGINT, SIGTERM or SIGHUP disconnects.
#include "cli/command.hpp"
#include "cli/session_events.hpp"
#include "cli/store_access.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"

namespace zelk::cli {
namespace {

Task<int> connectSelected() {
  AppState state;
  VpnService& service = VpnService::instance();
  const EventPrinter printer(service);
  const auto notices = state.notices().listen([](const std::string& text) {
    emit({{"event", "notice"}, {"value", text}});
  });
  // The session ends for good only once the app's restarts of a core that
  // stopped by itself are over.
  Ending ending(state.connectionLost());
  state.bindVpnStatus();
  if (!co_await started(state.connect())) co_return kExitNothing;
  const int status = co_await ending.result();
  if (status == kExitOk) co_await state.disconnect();
  co_await flushEvents();
  co_return status;
}

int connectCommand(const std::vector<std::string>& args) {
  if (!args.empty()) return usageError("connect", "takes no arguments");
  if (!lockStore("connect")) return kExitNothing;
  openStore();
  return runSessionToEnd("connect", connectSelected());
}

const CommandRegistration kConnect{{
    "connect",
    "",
    "    Connects to the app's selected server (or its automatic choice) as the power\n"
    "    button does, with the health check that moves away from a silent server; prints\n"
    "    the lines of `zelkctl up` and {\"event\":\"notice\",...} for each notice until\n"
    "    SIGINT, SIGTERM or SIGHUP disconnects (exit 0); exit 1 when it cannot connect\n"
    "    or the core ends and the app's restarts of it are over.",
    connectCommand,
}};

}  // namespace
}  // namespace zelk::cli
