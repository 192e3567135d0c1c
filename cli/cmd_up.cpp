// zelkctl up: a headless connect. Builds the configuration of the links on
// standard input as `zelkctl config` does, runs the core through the desktop
// engine and prints one JSON line per engine event until SIGINT or SIGTERM
// stops it.
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "cli/config_options.hpp"
#include "core/async/run.hpp"
#include "core/async/shared_result.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"

namespace zelk::cli {
namespace {

using Json = nlohmann::ordered_json;

void emit(const Json& event) {
  const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);  // read line by line through a pipe
}

// Prints the engine's events for as long as it lives.
struct EventPrinter {
  BroadcastStream<VpnConnectionStatus>::Subscription status;
  BroadcastStream<VpnTraffic>::Subscription traffic;
  BroadcastStream<VpnDelay>::Subscription delay;
  BroadcastStream<std::string>::Subscription error;

  explicit EventPrinter(const VpnEngine& engine)
      : status(engine.statusStream().listen([](VpnConnectionStatus s) {
          emit({{"event", "status"}, {"value", vpnConnectionStatusName(s)}});
        })),
        traffic(engine.trafficStream().listen([](const VpnTraffic& t) {
          emit({{"event", "traffic"}, {"up", t.up}, {"down", t.down}});
        })),
        delay(engine.delayStream().listen([](const VpnDelay& d) {
          for (const auto& [tag, ms] : d) emit({{"event", "delay"}, {"tag", tag}, {"ms", ms}});
        })),
        error(engine.errorStream().listen([](const std::string& m) {
          emit({{"event", "error"}, {"message", m}});
        })) {}
};

// Completes with the exit status: 0 after SIGINT or SIGTERM, 1 when the core
// ended by itself. The signal handlers are in place before the core starts,
// so an early Ctrl-C still stops it instead of leaving it running.
class Ending {
 public:
  explicit Ending(const VpnEngine& engine)
      : _sigint(g_unix_signal_add(SIGINT, &Ending::onSignal, this)),
        _sigterm(g_unix_signal_add(SIGTERM, &Ending::onSignal, this)),
        _coreGone(engine.errorStream().listen([this](const std::string&) { finish(1); })) {}
  ~Ending() {
    g_source_remove(_sigint);
    g_source_remove(_sigterm);
  }
  SharedResult<int> result() const { return _done.result(); }
  bool signalled() const { return _done.isDone(); }

 private:
  static gboolean onSignal(gpointer self) {
    static_cast<Ending*>(self)->finish(0);
    return G_SOURCE_CONTINUE;
  }
  void finish(int status) {
    if (!_done.isDone()) _done.complete(status);
  }
  guint _sigint, _sigterm;
  BroadcastStream<std::string>::Subscription _coreGone;
  Completer<int> _done;
};

Task<void> flushEvents() {
  for (int i = 0; i < 3; ++i) co_await nextTurn();
}

Task<int> runSession(SessionInput input, std::optional<std::string> coreDir, bool probe) {
  XrayDesktopEngine engine(std::move(coreDir));
  const EventPrinter printer(engine);
  Ending ending(engine);
  const SessionConfig config =
      co_await buildSessionConfig(std::move(input.session), std::move(input.options));
  co_await engine.init(config.json);
  std::exception_ptr failed;
  try {
    co_await engine.start();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    co_await flushEvents();
    std::fprintf(stderr, "%s\n", textForm(failed).c_str());
    co_return kExitNothing;
  }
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
  L10n::instance()._resolve();  // messages in the terminal's language
  int status = kExitNothing;
  try {
    status = runUntilComplete(
        runSession(std::move(*input), args.last("--core-dir"), args.has("--probe")));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelkctl up: %s\n", textForm(e).c_str());
  }
  // What the engine did, for the person reading the terminal.
  for (const auto& entry : vpnLogBuffer()) std::fprintf(stderr, "%s\n", entry.toString().c_str());
  return status;
}

const CommandRegistration kUp{{
    "up",
    std::string(kSessionSynopsis) + "\n      [--core-dir DIR] [--probe]",
    "    Share links on standard input -> runs the core with their configuration and prints\n"
    "    one JSON line per status, traffic, delay and error event until SIGINT or SIGTERM\n"
    "    stops it (exit 0); exit 1 with the reason when it cannot start or the core ends.\n"
    "    --core-dir names the folder of the core executable; --probe measures every\n"
    "    server once after the start.",
    up,
}};

}  // namespace
}  // namespace zelk::cli
