// Throughput of the HTTP client and of TCP probes against local servers.
#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include "core/async/combinators.hpp"
#include "core/async/run.hpp"
#include "core/net/http_client.hpp"
#include "core/net/tcp_probe.hpp"
#include "core/utils/errors.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

// A SoupServer on 127.0.0.1 that answers every request with a small body.
class Server {
 public:
  Server() {
    _server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        _server, nullptr,
        [](SoupServer*, SoupServerMessage* m, const char*, GHashTable*, gpointer) {
          soup_server_message_set_status(m, 200, nullptr);
          soup_server_message_set_response(m, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
        },
        nullptr, nullptr);
    soup_server_listen_local(_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(_server);
    _port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~Server() {
    soup_server_disconnect(_server);
    g_object_unref(_server);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/x"; }

 private:
  SoupServer* _server;
  int _port = 0;
};

Task<void> getOk(HttpClient& client, std::string url) {
  HttpResponse r = co_await client.get(std::move(url), {}, 30s);
  if (r.status != 200) throw HttpError("status");
}

// 200 GET requests in flight at once through one client (libsoup's own
// limits on connections per host apply).
void BM_ConcurrentGets(benchmark::State& state) {
  Server server;
  HttpClient client(HttpClientOptions{.proxy = "DIRECT"});
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<Task<void>> requests;
    for (int i = 0; i < n; ++i) requests.push_back(getOk(client, server.url()));
    runUntilComplete(whenAll(std::move(requests)));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ConcurrentGets)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// One socket service listening on `count` ports; it accepts and drops.
class Ports {
 public:
  explicit Ports(int count) : _service(g_socket_service_new()) {
    for (int i = 0; i < count; ++i) {
      ports.push_back(
          g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(_service), nullptr, nullptr));
    }
    g_signal_connect(_service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer) {
                       return TRUE;  // dropping the connection closes it
                     }),
                     nullptr);
    g_socket_service_start(_service);
  }
  ~Ports() {
    g_socket_service_stop(_service);
    g_socket_listener_close(G_SOCKET_LISTENER(_service));
    g_object_unref(_service);
  }
  std::vector<int> ports;

 private:
  GSocketService* _service;
};

// A worker of a probe run: takes the next port until none is left.
Task<void> probeWorker(const std::vector<int>& ports, size_t& cursor, int& answered) {
  while (cursor < ports.size()) {
    const int port = ports[cursor++];
    if (co_await tcpProbe("127.0.0.1", port, 3s)) ++answered;
  }
}

// 60 local ports probed with 6 connection attempts in flight.
void BM_TcpProbes(benchmark::State& state) {
  Ports ports(60);
  for (auto _ : state) {
    size_t cursor = 0;
    int answered = 0;
    std::vector<Task<void>> workers;
    for (int i = 0; i < 6; ++i) workers.push_back(probeWorker(ports.ports, cursor, answered));
    runUntilComplete(whenAll(std::move(workers)));
    if (answered != 60) state.SkipWithError("a probe failed");
  }
  state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_TcpProbes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelk
