// The desktop engine with the stand-in core (real child processes, real time):
//  - start() until status "started" with a core that opens its metrics and
//    writes its start line 100 ms after launch (ideal: 100 ms plus the time
//    to notice it);
//  - urlTest() over 20 servers through the core's probe proxies;
//  - the engine's and the stand-in's resident memory over many start/stop
//    cycles (ZELK_BENCH_CYCLES, default 1000): no growth expected.
// Run it alone: the cores' start-up time depends on what else runs.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/async/run.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"
#include "support/fake_core.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace zelk;

// Resident set of a process in KiB, from /proc.
double rssKib(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

struct Bench {
  test::TempDataHome home;
  std::vector<std::unique_ptr<test::RawTcpServer>> servers;
  std::unique_ptr<XrayDesktopEngine> engine;

  explicit Bench(int count) {
    test::installFakeCore(home.appSupport());
    std::vector<test::FakeServer> list;
    for (int i = 0; i < count; ++i) {
      servers.push_back(std::make_unique<test::RawTcpServer>());
      list.push_back({"s" + std::to_string(i), servers.back()->port()});
    }
    engine = std::make_unique<XrayDesktopEngine>();
    runUntilComplete(engine->init(test::fakeConfig(list)));
  }
};

// When the core wrote its start line (wall clock, microseconds), from the
// time stamp that leads the line in its error log; 0 when there is none.
int64_t startLineAt(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("] core: Xray ") == std::string::npos || !line.ends_with(" started")) continue;
    std::tm when{};
    int micros = 0;
    if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d.%d", &when.tm_year, &when.tm_mon,
                    &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec, &micros) != 7)
      return 0;
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    when.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&when)) * 1'000'000 + micros;
  }
  return 0;
}

// "overhead_ms": from the core's start line to start() returning, on average.
void BM_StartUntilStarted(benchmark::State& state) {
  test::ScopedEnv delay("FAKE_XRAY_READY_DELAY_MS", "100");
  Bench bench(2);
  int64_t overheadUs = 0;
  for (auto _ : state) {
    runUntilComplete(bench.engine->start());
    const int64_t startedAt = g_get_real_time();
    state.PauseTiming();
    overheadUs += startedAt - startLineAt(bench.engine->errorLogPath());
    runUntilComplete(bench.engine->stop());
    state.ResumeTiming();
  }
  state.counters["overhead_ms"] =
      static_cast<double>(overheadUs) / 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartUntilStarted)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_UrlTest20Servers(benchmark::State& state) {
  test::LocalHttpServer check;
  check.on("/generate_204", [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
  test::ScopedEnv url("ZELK_CHECK_URL", check.url("/generate_204"));
  Bench bench(20);
  runUntilComplete(bench.engine->start());
  for (auto _ : state) runUntilComplete(bench.engine->urlTest());
  runUntilComplete(bench.engine->stop());
}
BENCHMARK(BM_UrlTest20Servers)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_StartStopCycles(benchmark::State& state) {
  const char* env = std::getenv("ZELK_BENCH_CYCLES");
  const int cycles = env != nullptr ? std::atoi(env) : 1000;
  Bench bench(2);
  double engineBefore = 0, engineAfter = 0, coreFirst = 0, coreLast = 0;
  for (auto _ : state) {
    for (int i = 0; i < cycles; ++i) {
      runUntilComplete(bench.engine->start());
      const double core = rssKib(std::to_string(*bench.engine->pid()));
      if (i == 0) coreFirst = core;
      coreLast = core;
      runUntilComplete(bench.engine->stop());
      if (i == 9) engineBefore = rssKib("self");  // after warm-up
    }
    engineAfter = rssKib("self");
  }
  state.counters["cycles"] = cycles;
  state.counters["engine_rss_kib_after_10"] = engineBefore;
  state.counters["engine_rss_kib_after_all"] = engineAfter;
  state.counters["core_rss_kib_first"] = coreFirst;
  state.counters["core_rss_kib_last"] = coreLast;
}
BENCHMARK(BM_StartStopCycles)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
