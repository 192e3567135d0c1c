// KvStore.setString on a store of about 500 KB (a large subscription): every
// change rewrites the whole file atomically (write, fsync, rename).
#include <benchmark/benchmark.h>

#include "core/storage/kv_store.hpp"
#include "support/temp_dir.hpp"

namespace {

void BM_SetStringOn500KbStore(benchmark::State& state) {
  zelk::test::TempDir dir;
  auto store = zelk::KvStore::open(dir.file("zelk_store.json"), {});
  std::string profiles = "[";
  while (profiles.size() < 500 * 1024) {
    profiles += R"({"id":"0123456789abcdef","name":"DE | Frankfurt 1","rawKey":"vless://uuid@host:443?security=reality&sni=example.com#DE"},)";
  }
  profiles.back() = ']';
  store->setString("saved_profiles", profiles);
  int64_t i = 0;
  for (auto _ : state) {
    store->setString("active_profile_id", std::to_string(i++));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["store_bytes"] = static_cast<double>(profiles.size());
}
BENCHMARK(BM_SetStringOn500KbStore)->Unit(benchmark::kMillisecond);

}  // namespace
