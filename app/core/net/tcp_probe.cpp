/*
 * Times a TCP connection by resolving the name, then trying the addresses one after another until
 * one accepts. tcpProbe starts the clock, awaits resolveHost and runs connectAny under a second
 * time limit; connectAny awaits connectTo for each address. Errors travel up as exceptions to
 * tcpProbe, which turns them into an empty result.
 */
#include "core/net/tcp_probe.hpp"

#include "core/async/combinators.hpp"
#include "core/net/resolver.hpp"

namespace zelk {
namespace {

Task<GObjectPtr<GSocketConnection>> connectTo(GSocketClient* client, GSocketAddress* address,
                                              GCancellable* cancellable) {
  co_return co_await GioCall<GObjectPtr<GSocketConnection>>(
      [client, address](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
        g_socket_client_connect_async(client, G_SOCKET_CONNECTABLE(address), cancel, ready, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return adoptRef(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, error));
      },
      cancellable);
}

Task<void> connectAny(std::vector<GObjectPtr<GInetAddress>> addresses, int port,
                      GCancellable* cancellable) {
  auto client = adoptRef(g_socket_client_new());
  // With a proxy in use, the time could be that of reaching the proxy instead of the host.
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  std::exception_ptr last;
  for (const auto& address : addresses) {
    auto target = adoptRef(g_inet_socket_address_new(address.get(), static_cast<guint16>(port)));
    try {
      auto connection = co_await connectTo(client.get(), target.get(), cancellable);
      g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
      co_return;
    } catch (const IoError&) {
      // An IoError moves on to the next address; the newest one is thrown if none connects. An
      // empty list skips the loop and ends in NOT_FOUND.
      last = std::current_exception();
    }
  }
  if (last) std::rethrow_exception(last);
  throw IoError(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No address to connect to");
}

}  // namespace

Task<std::optional<std::chrono::milliseconds>> tcpProbe(std::string host, int port,
                                                        std::chrono::milliseconds timeout,
                                                        GCancellable* cancellable) {
  const Stopwatch watch;
  bool connected = false;
  try {
    auto addresses = co_await resolveHost(std::move(host), timeout, cancellable);
    // One limit spans all the addresses, so a silent first one can use it up. With 3 s, a 2 s
    // lookup and a 2 s connect both pass and give about 4000 ms.
    co_await withTimeout(connectAny(std::move(addresses), port, cancellable), timeout);
    connected = true;
  } catch (const std::exception&) {
    // A failed probe is an answer of its own: nothing.
  }
  if (!connected) co_return std::nullopt;
  co_return std::chrono::milliseconds(watch.elapsedMs());
}

}  // namespace zelk
