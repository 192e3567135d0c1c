// ProfileFactory.fromAllKeys over a 5,000-link subscription body, plain and
// as Base64 (links per second and the peak heap of one parse), and
// ProfileRepository.replaceForSubscription of 5,000 servers including the
// atomic store write.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "core/features/profiles/profile_factory.hpp"
#include "core/features/profiles/profile_repository.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/base64.hpp"
#include "support/temp_dir.hpp"

// Heap accounting for the peak-memory counter: every allocation of the
// process goes through these.
namespace {
// The benchmarks run on one thread: plain counters keep the cost low.
size_t gLive = 0;
// Highest gLive seen since runFactory last set it back; counted() only ever raises it.
size_t gPeak = 0;

// Puts a size_t holding the requested size in front of the block and returns the address just past
// it, so release() can subtract the right amount without being told. With an 8-byte size_t, a
// request for 100 takes 108 from malloc and adds 100 to gLive.
void* counted(size_t size) {
  void* p = std::malloc(size + sizeof(size_t));
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(p) = size;
  gLive += size;
  if (gLive > gPeak) gPeak = gLive;
  return static_cast<size_t*>(p) + 1;
}

// Takes only pointers that came from counted(): it steps back one size_t to find both the size and
// the address malloc returned. Deleting null is legal, so that case leaves before the step back.
void release(void* p) noexcept {
  if (p == nullptr) return;
  size_t* base = static_cast<size_t*>(p) - 1;
  gLive -= *base;
  std::free(base);
}
}  // namespace

// The new and delete forms must stay replaced together, since a block with the size header can't
// be freed by its payload address.
void* operator new(size_t size) {
  return counted(size);
}
void* operator new[](size_t size) {
  return counted(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
// The size argument is ignored because the header already holds it.
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}

namespace {

constexpr int kLinks = 5000;

// A body like a large provider's: every scheme, Reality, gRPC, XHTTP, IPv6,
// raw emoji names and Base64 credentials.
std::string makeBody() {
  const std::string vmess = zelk::base64::encode(
      R"({"v":"2","ps":"VM 🇩🇪 node","add":"vm.example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","net":"ws","path":"/ws","tls":"tls","sni":"vm.example.com"})");
  const std::string ss = zelk::base64::encode("chacha20-ietf-poly1305:secretpassword");
  std::string body;
  for (int i = 0; i < kLinks; ++i) {
    const std::string n = std::to_string(i);
    // With 5,000 links each scheme gets 1,000, interleaved line by line.
    switch (i % 5) {
      case 0:
        body += "vless://b831381d-6324-4d53-ad4f-8cda48b30811@node" + n +
                ".de.example.com:443?encryption=none&flow=xtls-rprx-vision&security=reality&"
                "sni=www.microsoft.com&fp=chrome&pbk=qGPTy8EZokn3hWp6hKBQ0MVvEuLRJCcv5UdWeP4TVhI&"
                "sid=298b44&type=tcp#🇩🇪 DE | Frankfurt " +
                n + "\n";
        break;
      case 1:
        // The decimal index has at most four digits, so it also reads as one IPv6 group: i = 4996
        // gives 2001:db8::4996.
        body +=
            "vless://b831381d-6324-4d53-ad4f-8cda48b30811@[2001:db8::" + std::to_string(i % 9000) +
            "]:8443?type=xhttp&path=%2Fx&mode=auto&security=tls&sni=x.example#NL%20" + n + "\n";
        break;
      case 2:
        body += "trojan://password" + n +
                "@tr.example.com:443?type=grpc&serviceName=svc&security=tls#TR+" + n + "\n";
        break;
      case 3:
        body += "ss://" + ss + "@ss" + n + ".example.com:8388#SS " + n + "\n";
        break;
      default:
        // Unlike the other cases this one leaves out n, so all its lines are identical.
        body += "vmess://" + vmess + "\n";
        break;
    }
  }
  return body;
}

void runFactory(benchmark::State& state, const std::string& body) {
  size_t profiles = 0;
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = gLive;
    // Lowering the peak to the current level leaves the body and earlier allocations out of the
    // figure.
    gPeak = before;
    auto list = zelk::ProfileFactory::fromAllKeys(body, {.subscriptionId = "s1a47e90b3"});
    profiles = list.size();
    // Read while the list is alive, so the peak covers the result as well as the parser's
    // temporary memory.
    peak = gPeak - before;
    benchmark::DoNotOptimize(list);
  }
  // Counts input links, whatever number of profiles comes back.
  state.SetItemsProcessed(state.iterations() * kLinks);
  state.counters["profiles"] = static_cast<double>(profiles);
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

void BM_FromAllKeysPlain(benchmark::State& state) {
  runFactory(state, makeBody());
}
BENCHMARK(BM_FromAllKeysPlain)->Unit(benchmark::kMillisecond);

void BM_FromAllKeysBase64(benchmark::State& state) {
  const std::string b64 = zelk::base64::encode(makeBody());
  std::string wrapped;
  // substr shortens the last piece by itself: 100 characters become lines of 76 and 24.
  for (size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\n";
  runFactory(state, wrapped);
}
BENCHMARK(BM_FromAllKeysBase64)->Unit(benchmark::kMillisecond);

void BM_ReplaceForSubscription(benchmark::State& state) {
  zelk::test::TempDir dir;
  const auto storeHolder = zelk::KvStore::open(dir.file("zelk_store.json"), {});
  zelk::KvStore& store = *storeHolder;
  // Parsed once before the loop, so the timing covers only the repository call.
  const auto profiles = zelk::ProfileFactory::fromAllKeys(makeBody(), {.subscriptionId = "s1"});
  zelk::ProfileRepository repository(store);
  // Two entries parsed without a subscription id, in the store before the first replacement.
  repository.replaceAll(zelk::ProfileFactory::fromAllKeys("vless://u@a:1\ntrojan://p@b:2"));
  for (auto _ : state) repository.replaceForSubscription("s1", profiles);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(profiles.size()));
  state.counters["stored_bytes"] =
      static_cast<double>(store.getString("saved_profiles").value_or("").size());
}
BENCHMARK(BM_ReplaceForSubscription)->Unit(benchmark::kMillisecond);

}  // namespace
