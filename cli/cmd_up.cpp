// zelkctl up: a headless connect. Builds the configuration of the links on
// standard input as `zelkctl config` does, runs the core through the desktop
// engine and prints one JSON line per engine event until SIGINT, SIGTERM or SIGHUP
// stops it.
#include "cli/command.hpp"
#include "cli/config_options.hpp"
#include "cli/session_events.hpp"
#include "cli/store_access.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"

namespace zelk::cli {
namespace {

Task<int> runSession(SessionInput input, std::optional<std::string> coreDir, bool probe) {
  XrayDesktopEngine engine(std::move(coreDir));
  const EventPrinter printer(engine);
  Ending ending(engine.errorStream());
  const SessionConfig config =
      co_await buildSessionConfig(std::move(input.session), std::move(input.options));
  co_await engine.init(config.json);
  if (!co_await started(engine.start())) co_return kExitNothing;
  if (probe && !ending.signalled()) co_await engine.urlTest();
  const int status = co_await ending.result();
  if (status == kExitOk) co_await engine.stop();
  co_await flushEvents();
  co_return status;
}

int up(const std::vector<std::string>& argv) {
  auto valued = kSessionValued;
  valued.insert("--core-dir");
  auto flags = kSessionFlags;
  flags.insert("--probe");
  const Args args = Args::read(argv, valued, flags);
  if (!args.error.empty()) return usageError("up", args.error);
  std::string error;
  auto input = sessionInput(args, readStdinUtf8(), error);
  if (!input) return usageError("up", error);
  // Without stand-ins on the command line, this system's DNS servers and IPv6.
  if (!args.last("--upstream") && !args.has("--ipv6"))
    input->options.tun = XrayDesktopEngine::platformTun();
  // The engine works in the application's folder and kills a core it finds
  // there: never beside a running application.
  if (!lockStore("up")) return kExitNothing;
  L10n::instance().resolve();  // messages in the terminal's language
  return runSessionToEnd(
      "up", runSession(std::move(*input), args.last("--core-dir"), args.has("--probe")));
}

const CommandRegistration kUp{{
    "up",
    std::string(kSessionSynopsis) + "\n      [--core-dir DIR] [--probe]",
    "    Share links on standard input -> runs the core with their configuration and prints\n"
    "    one JSON line per status, traffic, delay and error event until SIGINT, SIGTERM or\n"
    "    SIGHUP stops it (exit 0); exit 1 with the reason when it cannot start or the core\n"
    "    ends.\n"
    "    --core-dir names the folder of the core executable; --probe measures every\n"
    "    server once after the start.",
    up,
}};

}  // namespace
}  // namespace zelk::cli
