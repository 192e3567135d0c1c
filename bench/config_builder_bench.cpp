// The whole configuration document for sessions of 1, 100 and 1,000 servers:
// build plus compact serialisation, as a connect does it (pinning aside).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/services/xray/xray_config_builder.hpp"
#include "core/utils/logger.hpp"

namespace {

using namespace zelk;

// A mix of the protocols and transports subscriptions carry.
std::vector<Profile> servers(int count) {
  // Each link needs one {} in its host name, which the loop below replaces with the server's
  // index. Without it find() gives npos and replace() throws.
  const std::string links[] = {
      "vless://"
      "00000000-0000-4000-8000-000000000001@r{}.example.com:443?encryption=none&security=reality"
      "&sni=www.example.com&fp=chrome&pbk=ppQ9FwLrLIa0AOrp1WvcyiaQ37vg2WSy_CD4bIdiTUw&sid=6ba85179&"
      "type=tcp"
      "&flow=xtls-rprx-vision",
      "vless://"
      "00000000-0000-4000-8000-000000000002@w{}.example.com:443?security=tls&type=ws&path=%2Fws"
      "&host=cdn.example.com&sni=w.example.com&alpn=h2,http/1.1",
      "trojan://secret@t{}.example.com:443?type=grpc&serviceName=svc&sni=t.example.com",
      "hy2://auth@h{}.example.com:443?sni=h.example.com&obfs=salamander&obfs-password=pw",
      "ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ=@s{}.example.com:8388",
  };
  std::vector<Profile> list;
  for (int i = 0; i < count; ++i) {
    // The five links take turns: one server uses only the first, while 100 servers use each link
    // 20 times.
    std::string link = links[i % 5];
    link.replace(link.find("{}"), 2, std::to_string(i));
    Profile p;
    // The benchmark selects s0-0, so index 0 has to keep this form of id.
    p.id = "s0-" + std::to_string(i);
    p.name = "Server " + std::to_string(i);
    p.rawKey = link;
    list.push_back(std::move(p));
  }
  return list;
}

// The server list and the settings are made outside the timed loop, so making the links isn't
// counted.
void BM_BuildAndSerialise(benchmark::State& state) {
  const auto list = servers(static_cast<int>(state.range(0)));
  RoutingSettings settings;
  settings.mode = RoutingMode::ruDirect;
  settings.blockAds = true;
  size_t bytes = 0;
  for (auto _ : state) {
    // A new builder for each iteration keeps its construction in the measured time, together with
    // build() and dump().
    XrayConfigBuilder builder(std::nullopt, "s0-0", list, settings,
                              XrayTun::linux({"192.0.2.1"}, false));
    const std::string text = builder.build().dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // Size of the last document built, reported beside the time so that a change in output size
  // shows up too.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndSerialise)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
