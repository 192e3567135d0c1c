// KvStore on a store of about 500 KB (a large subscription):
//  - a change as the UI thread pays for it (the write comes later, on a
//    worker, once for all changes of the turn);
//  - a change written through to disk (flush: write, fsync, rename), what
//    each change cost when every setter wrote the whole file itself;
//  - the language read from the file before the toolkit starts (peekString),
//    which every start of the program pays.
#include <benchmark/benchmark.h>

#include "core/storage/kv_store.hpp"
#include "support/temp_dir.hpp"

namespace {

std::unique_ptr<zelk::KvStore> openLargeStore(const zelk::test::TempDir& dir, size_t* bytes) {
  auto store = zelk::KvStore::open(dir.file("zelk_store.json"), {});
  std::string profiles = "[";
  while (profiles.size() < 500 * 1024) {
    profiles += R"({"id":"0123456789abcdef","name":"DE | Frankfurt 1","rawKey":"vless://uuid@host:443?security=reality&sni=example.com#DE"},)";
  }
  profiles.back() = ']';
  store->setString("saved_profiles", profiles);
  store->flush();
  *bytes = profiles.size();
  return store;
}

void BM_SetStringOn500KbStore(benchmark::State& state) {
  zelk::test::TempDir dir;
  size_t bytes = 0;
  auto store = openLargeStore(dir, &bytes);
  int64_t i = 0;
  for (auto _ : state) {
    store->setString("active_profile_id", std::to_string(i++));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["store_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SetStringOn500KbStore)->Unit(benchmark::kMicrosecond);

void BM_SetStringAndFlush500KbStore(benchmark::State& state) {
  zelk::test::TempDir dir;
  size_t bytes = 0;
  auto store = openLargeStore(dir, &bytes);
  int64_t i = 0;
  for (auto _ : state) {
    store->setString("active_profile_id", std::to_string(i++));
    store->flush();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["store_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SetStringAndFlush500KbStore)->Unit(benchmark::kMillisecond);

void BM_PeekLanguageIn500KbStore(benchmark::State& state) {
  zelk::test::TempDir dir;
  size_t bytes = 0;
  auto store = openLargeStore(dir, &bytes);
  store->setString("app_language", "ru");
  store->flush();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::KvStore::peekString(store->path(), "app_language"));
  }
  state.counters["store_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PeekLanguageIn500KbStore)->Unit(benchmark::kMicrosecond);

}  // namespace
