// The cost of the async runtime's moving parts on the real GLib loop.
#include <benchmark/benchmark.h>

#include "core/async/run.hpp"
#include "core/async/stream.hpp"

namespace zelk {
namespace {

// One co_await that goes through the loop and back (nextTurn).
void BM_LoopHop(benchmark::State& state) {
  auto body = [](benchmark::State& s) -> Task<void> {
    for (auto _ : s) co_await nextTurn();
  };
  runUntilComplete(body(state));
}
BENCHMARK(BM_LoopHop);

Task<int> immediate(int v) {
  co_return v;
}

// Awaiting a task that completes without suspending: no loop involved.
void BM_AwaitReadyTask(benchmark::State& state) {
  auto body = [](benchmark::State& s) -> Task<void> {
    for (auto _ : s) benchmark::DoNotOptimize(co_await immediate(1));
  };
  runUntilComplete(body(state));
}
BENCHMARK(BM_AwaitReadyTask);

// A zero-length sleep: a timer source of the production scheduler.
void BM_SleepZero(benchmark::State& state) {
  auto body = [](benchmark::State& s) -> Task<void> {
    for (auto _ : s) co_await sleep(std::chrono::milliseconds(0));
  };
  runUntilComplete(body(state));
}
BENCHMARK(BM_SleepZero);

// One broadcast event delivered to `range(0)` listeners.
void BM_StreamEvent(benchmark::State& state) {
  StreamController<int> controller;
  std::vector<BroadcastStream<int>::StreamHandle> subs;
  int64_t seen = 0;
  for (int i = 0; i < state.range(0); ++i) {
    subs.push_back(controller.stream().listen([&](int v) { seen += v; }));
  }
  auto body = [](benchmark::State& s, StreamController<int>& c) -> Task<void> {
    for (auto _ : s) {
      c.add(1);
      co_await nextTurn();
    }
  };
  runUntilComplete(body(state, controller));
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_StreamEvent)->Arg(1)->Arg(10);

}  // namespace
}  // namespace zelk
