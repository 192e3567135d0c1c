// The application state's heavy paths:
//  - importing a 5,000-server subscription from a local server, from the
//    request to stored and notified;
//  - the same import after the body has arrived (parse, store, select,
//    notify): the part a user waits for once the network is done;
//  - pasting 250, 500 and 1,000 share links at once (importKey, then the
//    store flushed to disk): time in proportion to the count, one write;
//  - the configuration text of a 1,000-server session;
//  - a full connect (AppState.connect until "connected") with the stand-in
//    core ready 100 ms after launch. Uses the fixed core ports: run it alone.
#include <benchmark/benchmark.h>

#include "core/async/run.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/net/http_client.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "support/app_state_test_access.hpp"
#include "support/fake_core.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace zelk;

std::string subscriptionBody(int count) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    body += "vless://b831381d-6324-4d53-ad4f-8cda48b30811@10." + std::to_string(i / 250 % 250) +
            "." + std::to_string(i % 250) +
            ".1:443?encryption=none&security=reality&sni=a.example"
            "&fp=chrome&pbk=ZmFrZWtleWZha2VrZXlmYWtla2V5ZmFrZWtleWZha2U&sid=ab&type=tcp#Server%20" +
            std::to_string(i) + "\n";
  }
  return body;
}

struct Home {
  test::TempDataHome home;
  Home() { KvStore::setInstance(KvStore::open(home.appSupport() + "/zelk_store.json", {})); }
  ~Home() { KvStore::setInstance(nullptr); }
};

void BM_ImportSubscription5000(benchmark::State& state) {
  Home home;
  test::LocalHttpServer server;
  const std::string body = subscriptionBody(5000);
  server.on("/sub", [&](const test::ServedRequest&) { return test::Reply{.body = body}; });
  HttpClient client(HttpClientOptions{.proxy = "DIRECT"});
  AppState app;
  app.setHttpClient(&client);
  int notified = 0;
  auto listening = app.addListener([&] { ++notified; });
  for (auto _ : state) {
    const ImportResult result = runUntilComplete(app.importSubscription(server.url("/sub")));
    if (!result.ok) state.SkipWithError(result.message.c_str());
  }
  state.counters["servers"] = static_cast<double>(app.profiles().size());
  state.counters["notified"] = notified;
}
BENCHMARK(BM_ImportSubscription5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplySubscription5000AfterTheBody(benchmark::State& state) {
  Home home;
  const std::string body = subscriptionBody(5000);
  AppState app;
  Subscription record;
  record.id = Subscription::idForUrl("https://sub.example/x");
  record.url = "https://sub.example/x";
  for (auto _ : state) {
    const auto profiles = ProfileFactory::fromAllKeys(
        body, {.subscriptionId = record.id, .subscriptionUrl = record.url});
    AppStateTestAccess::applyServers(app, record, profiles, true);
    app.notifyListeners();
  }
}
BENCHMARK(BM_ApplySubscription5000AfterTheBody)->Unit(benchmark::kMillisecond);

// Each iteration pastes into an empty store, as a user with no servers does.
void BM_ImportPastedLinks(benchmark::State& state) {
  const std::string text = subscriptionBody(static_cast<int>(state.range(0)));
  size_t servers = 0;
  uint64_t writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Home home;
      AppState app;
      state.ResumeTiming();
      const ImportResult result = runUntilComplete(app.importKey(text));
      KvStore::instance().flush();  // on disk, as the user expects it to be
      if (!result.ok) state.SkipWithError(result.message.c_str());
      servers = app.profiles().size();
      writes = KvStore::instance().writes() - 1;  // the first one made the empty file
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["servers"] = static_cast<double>(servers);
  state.counters["writes"] = static_cast<double>(writes);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ImportPastedLinks)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity();

void BM_SessionConfig1000(benchmark::State& state) {
  Home home;
  VpnSession session;
  session.servers = ProfileFactory::fromAllKeys(subscriptionBody(1000));
  session.selectedTag = session.servers[10].id;
  size_t length = 0;
  for (auto _ : state) {
    length = runUntilComplete(VpnService::instance().buildSessionConfigJson(session)).size();
  }
  state.counters["bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_SessionConfig1000)->Unit(benchmark::kMillisecond);

void BM_ConnectWithACoreReadyAfter100ms(benchmark::State& state) {
  Home home;
  test::ScopedEnv delay("FAKE_XRAY_READY_DELAY_MS", "100");
  test::LocalHttpServer web;
  test::ScopedEnv mirror1("ZELK_GEO_MIRROR_1", web.url("/geo/"));
  test::ScopedEnv mirror2("ZELK_GEO_MIRROR_2", web.url("/geo/"));
  test::installFakeCore(home.home.appSupport());
  test::RawTcpServer a, b;
  AppState app;
  for (const test::RawTcpServer* s : {&a, &b}) {
    runUntilComplete(app.importKey("vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:" +
                                   std::to_string(s->port()) + "?encryption=none&type=tcp"));
  }
  app.bindVpnStatus();
  for (auto _ : state) {
    runUntilComplete(app.connect());
    test::loopUntil([&] { return app.status() == ConnectionStatus::connected; });
    state.PauseTiming();
    runUntilComplete(app.disconnect());
    state.ResumeTiming();
  }
  app.dispose();
  VpnService::instance().resetForTests();
}
BENCHMARK(BM_ConnectWithACoreReadyAfter100ms)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

}  // namespace
