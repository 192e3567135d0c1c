// Reading a keys answer of 1,000 keys (the largest answer an account gives),
// and planning a synchronisation of those keys against 1,000 subscriptions
// on the device, half of them the account's.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/features/account/account_answers.hpp"
#include "core/features/account/account_sync.hpp"
#include "core/features/subscriptions/subscription.hpp"

namespace {

constexpr int kKeys = 1000;

// Indexes up to 1498 are asked for, so the number keeps six digits and the URLs share one length.
std::string urlOf(int i) {
  return "https://sub.example.net/api/sub/" + std::to_string(100000 + i) +
         "?token=abcdef0123456789";
}

// Builds the body as compact text. Names carry spaces at both ends, and every third key from index
// 0 is inactive, 334 of the 1,000.
std::string keysAnswer() {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (int i = 0; i < kKeys; ++i) {
    items.push_back({{"id", 1000 + i},
                     {"subscriptionUrl", urlOf(i)},
                     {"location", "nl"},
                     {"name", "  Key " + std::to_string(i) + " "},
                     {"active", i % 3 != 0},
                     {"country", "Netherlands"},
                     {"expiryAt", "2025-06-01T12:00:00.000Z"},
                     {"isAd", false},
                     {"locationKey", "nl-ams-1"},
                     {"canChangeLocation", true},
                     {"totalGB", 100},
                     {"usedMB", 1234.5}});
  }
  return nlohmann::ordered_json{{"items", items}}.dump();
}

void BM_ReadKeysAnswer(benchmark::State& state) {
  // Built once before the timed loop, so only reading the answer is measured.
  const std::string body = keysAnswer();
  for (auto _ : state) {
    auto keys = zelk::account_answers::keys(200, body);
    benchmark::DoNotOptimize(keys);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ReadKeysAnswer)->Unit(benchmark::kMillisecond);

// The answer is read and both sets are filled before timing starts; each iteration then plans from
// the same inputs.
void BM_PlanSync(benchmark::State& state) {
  const auto keys = zelk::account_answers::keys(200, keysAnswer());
  zelk::OrderedSet existing, known;
  // Even indexes put 500 of the account's URLs on the device, and odd ones put 500 foreign URLs
  // there. The account's 500 odd keys are therefore absent from the device.
  for (int i = 0; i < kKeys; ++i) {
    // Every other device subscription is one of the account's.
    const std::string url = i % 2 == 0 ? urlOf(i) : "https://other.example/" + std::to_string(i);
    existing.insert(zelk::Subscription::idForUrl(url));
    // Shifted by 500, the known set overlaps the answer only in part. Index 0 adds key 500, which
    // is in the answer and on the device; index 600 adds 1100, past the last key, 999. That makes
    // 250 of each kind.
    if (i % 2 == 0) known.insert(zelk::Subscription::idForUrl(urlOf(i + kKeys / 2)));
  }
  for (auto _ : state) {
    auto plan = zelk::planSync(existing, keys, known);
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_PlanSync)->Unit(benchmark::kMicrosecond);

}  // namespace
