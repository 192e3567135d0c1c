// Soak: many cycles of connect -> switch -> disconnect through the
// application state and the stand-in core (real child processes, real
// time), with the core killed now and then and network-change restarts in
// between. Every hundred cycles it prints the process's resident memory, its
// open descriptors and its live main-loop sources: all three should stay flat
// within noise; a leak shows as a line that keeps climbing.
//
//   soak [cycles=1000] [seed=time]
//
// Uses the core's fixed local ports: run it alone.
#include <glib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/async/run.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "support/fake_core.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace zelk;

long rssKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

long openDescriptors() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count - 1;  // the iterator's own
}

// Sources attached to the default context: ids are handed out in order, so
// every live one has an id below that of a fresh source.
long liveSources() {
  GSource* probe = g_idle_source_new();
  const guint last = g_source_attach(probe, nullptr);
  long count = 0;
  for (guint id = 1; id < last; ++id) {
    if (g_main_context_find_source_by_id(nullptr, id) != nullptr) ++count;
  }
  g_source_destroy(probe);
  g_source_unref(probe);
  return count;
}

// The running core's pid from the engine's record; 0 when there is none.
int corePid(const std::string& appSupport) {
  std::ifstream in(appSupport + "/xray/xray.pid");
  int pid = 0;
  in >> pid;
  return pid;
}

void report(int cycle, int kills, int restarts, int failures) {
  std::printf(
      "cycle %5d  rss %7ld KiB  fds %4ld  sources %5ld  kills %4d  restarts %4d  failures %d\n",
      cycle, rssKib(), openDescriptors(), liveSources(), kills, restarts, failures);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                 : static_cast<unsigned>(std::time(nullptr));
  std::printf("soak: %d cycles, seed %u\n", cycles, seed);
  std::mt19937 random(seed);

  test::TempDataHome home;
  KvStore::setInstance(KvStore::open(home.appSupport() + "/zelk_store.json", {}));
  test::installFakeCore(home.appSupport());  // geo downloads go to a closed local port
  test::RawTcpServer a, b, c;
  int kills = 0, restarts = 0, failures = 0;
  {
    AppState app;
    for (const test::RawTcpServer* s : {&a, &b, &c}) {
      runUntilComplete(app.importKey("vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:" +
                                     std::to_string(s->port()) + "?encryption=none&type=tcp"));
    }
    app.bindVpnStatus();
    const auto connected = [&] { return app.status() == ConnectionStatus::connected; };
    report(0, kills, restarts, failures);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      try {
        runUntilComplete(app.connect());
        test::loopUntil(connected, std::chrono::seconds(20));
        const auto servers = app.profiles();
        runUntilComplete(app.switchToProfile(servers[random() % servers.size()]));
        switch (random() % 4) {
          case 0: {  // the core dies under us; the state brings it back
            if (const int pid = corePid(home.appSupport()); pid > 0 && ::kill(pid, SIGKILL) == 0) {
              ++kills;
              test::loopUntil([&] { return app.status() != ConnectionStatus::connected; },
                              std::chrono::seconds(10));
              test::loopUntil(connected, std::chrono::seconds(20));
            }
            break;
          }
          case 1:  // the network changed
            runUntilComplete(app.restartSession("network changed"));
            ++restarts;
            break;
          default:
            break;
        }
        runUntilComplete(app.disconnect());
      } catch (const std::exception& error) {
        ++failures;
        std::fprintf(stderr, "cycle %d: %s\n", cycle, error.what());
        runUntilComplete(app.disconnect());
      }
      if (cycle % 100 == 0) report(cycle, kills, restarts, failures);
    }
    app.dispose();
  }
  VpnService::instance().resetForTests();
  KvStore::setInstance(nullptr);
  return failures == 0 ? 0 : 1;
}
