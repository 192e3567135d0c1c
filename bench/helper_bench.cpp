// The privileged helper on a private system bus (needs root, as the helper
// does): how long a grant of a 60 MB core takes with polkit answering at
// once, the helper's resident memory while idle, and how long after its
// last call it exits with the shipped idle time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/async/run.hpp"
#include "core/services/xray/core_grant.hpp"
#include "support/helper_bus.hpp"

namespace {

using namespace zelk;

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_HelperGrant60MB(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  test::HelperBus bus;
  bus.answer("com.dovovur.Helper.trust-core", "*", "yes");
  bus.answer("com.dovovur.Helper.protect-tunnel", "*", "yes");
  const std::string core = bus.dir() + "/xray";
  std::string content(60 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 2654435761u >> 24);
  test::writeFile(core, content);
  // The first grant starts the helper and hashes on the client's side; the
  // digest is cached after it, as in the app.
  runUntilComplete(CoreGrant::trustCore(core));
  for (auto _ : state) {
    if (runUntilComplete(CoreGrant::trustCore(core))) state.SkipWithError("grant refused");
  }
  state.counters["idle_rss_kb"] = static_cast<double>(residentKb(bus.helperPid()));
}
BENCHMARK(BM_HelperGrant60MB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HelperIdleExit(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  test::HelperBus bus;  // the shipped idle time
  bus.answer("com.dovovur.Helper.protect-tunnel", "*", "yes");
  for (auto _ : state) {
    runUntilComplete(CoreGrant::trustedCore());
    const auto called = std::chrono::steady_clock::now();
    while (bus.helperPid() != 0) usleep(50000);
    state.counters["exit_after_s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - called).count();
  }
}
BENCHMARK(BM_HelperIdleExit)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
