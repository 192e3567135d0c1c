// TCP probes and host-name lookups against 127.0.0.1, in virtual time.
#include "core/net/tcp_probe.hpp"

#include <gtest/gtest.h>

#include "core/async/combinators.hpp"
#include "core/net/resolver.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

class TcpProbeTest : public test::FakeLoopTest {};

// A listening socket that never accepts and has room for one connection in
// its queue: the next connection attempts get no answer at all.
class FullBacklog {
 public:
  FullBacklog() {
    _socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(_socket, address, TRUE, nullptr);
    g_socket_set_listen_backlog(_socket, 0);
    g_socket_listen(_socket, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(_socket, nullptr);
    _port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
  }
  ~FullBacklog() {
    g_socket_close(_socket, nullptr);
    g_object_unref(_socket);
  }
  int port() const { return _port; }

 private:
  GSocket* _socket;
  int _port = 0;
};

TEST_F(TcpProbeTest, OpenPortAnswersClosedPortAndSilentPortDoNot) {
  test::RawTcpServer open;
  EXPECT_EQ(run(tcpProbe("127.0.0.1", open.port(), 3s)), 0ms);  // no virtual time passes
  EXPECT_EQ(run(tcpProbe("localhost", open.port(), 3s)), 0ms);  // some address of it answers

  int closedPort = 0;
  {
    test::RawTcpServer gone;
    closedPort = gone.port();
  }
  EXPECT_EQ(run(tcpProbe("127.0.0.1", closedPort, 3s)), std::nullopt);
  EXPECT_EQ(fake().elapsed(), 0s);

  FullBacklog silent;
  fake().setIoGrace(20ms);  // connection attempts to it are stuck for good
  while (run(tcpProbe("127.0.0.1", silent.port(), 3s))) {
    // fill the queue
  }
  EXPECT_EQ(fake().elapsed(), 3s);  // the attempt that got no answer timed out
  EXPECT_EQ(run(tcpProbe("127.0.0.1", silent.port(), 3s)), std::nullopt);
  EXPECT_EQ(fake().elapsed(), 6s);
}

TEST_F(TcpProbeTest, SixProbesInFlightEachBoundedByItsTimeOut) {
  FullBacklog silent;
  fake().setIoGrace(20ms);
  while (run(tcpProbe("127.0.0.1", silent.port(), 3s))) {
  }
  const auto start = fake().elapsed();
  std::vector<Task<std::optional<std::chrono::milliseconds>>> probes;
  for (int i = 0; i < 6; ++i) probes.push_back(tcpProbe("127.0.0.1", silent.port(), 3s));
  for (const auto& r : run(whenAll(std::move(probes)))) EXPECT_EQ(r, std::nullopt);
  EXPECT_EQ(fake().elapsed() - start, 3s);
}

TEST_F(TcpProbeTest, LookupGivesAddressesOrErrors) {
  EXPECT_EQ(run(lookupHost("127.0.0.1", 3s)), std::vector<std::string>{"127.0.0.1"});
  const auto local = run(lookupHost("localhost", 3s));
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  // Not found, or no answer within the time-out where DNS is unreachable.
  EXPECT_ANY_THROW(run(lookupHost("no-such-host.invalid", 3s)));
}

}  // namespace
}  // namespace zelk
