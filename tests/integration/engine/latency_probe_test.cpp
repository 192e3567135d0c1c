// Plain TCP probes: a listening port answers, a closed one fails, and a
// listener whose queue is full drops the connection attempts, so they meet
// the 3-second limit (in virtual time) at most six at once.
#include "core/services/latency_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fake_loop.hpp"
#include "support/http_server.hpp"

namespace zelk {
namespace {

// A listener that never accepts, its one-place queue already taken: further
// SYNs are dropped and connecting hangs.
class FullListener {
 public:
  FullListener() {
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(_listener, 0);
    socklen_t len = sizeof addr;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    for (int i = 0; i < 2; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      _fillers.push_back(fd);
    }
  }
  ~FullListener() {
    for (int fd : _fillers) ::close(fd);
    ::close(_listener);
  }
  int port() const { return _port; }

 private:
  int _listener = -1;
  int _port = 0;
  std::vector<int> _fillers;
};

class LatencyProbeTest : public test::FakeLoopTest {};

TEST_F(LatencyProbeTest, OpenAndClosedPorts) {
  test::RawTcpServer open;
  const int closed = [] {
    test::RawTcpServer gone;
    return gone.port();
  }();
  EXPECT_EQ(run(LatencyProbe::tcp("127.0.0.1", open.port())), 0);  // no virtual time passes
  EXPECT_EQ(run(LatencyProbe::tcp("127.0.0.1", closed)), std::nullopt);
  EXPECT_EQ(run(LatencyProbe::tcp("no-such-host.invalid", 443)), std::nullopt);

  std::vector<std::string> order;
  const auto results = run(
      LatencyProbe::tcpMany({{"up", {"127.0.0.1", open.port()}}, {"down", {"127.0.0.1", closed}}},
                            [&](const std::string& key, int) { order.push_back(key); }));
  EXPECT_EQ(results, (std::map<std::string, int>{{"up", 0}, {"down", -2}}));
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(LatencyProbeTest, AtMostSixAttemptsAtOnce) {
  FullListener silent;
  LatencyProbe::Targets targets;
  for (int i = 0; i < 10; ++i)
    targets.push_back({"s" + std::to_string(i), {"127.0.0.1", silent.port()}});
  std::map<std::string, int> reported;
  const auto results = run(LatencyProbe::tcpMany(targets, [&](const std::string& key, int ms) {
    EXPECT_EQ(reported.count(key), 0u) << key;
    reported[key] = ms;
    mark(key);
  }));
  EXPECT_EQ(results.size(), 10u);
  for (const auto& [key, ms] : results) EXPECT_EQ(ms, -2) << key;
  EXPECT_EQ(reported, results);
  // Six attempts time out together, then the other four.
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back((i < 6 ? "t=3 s" : "t=6 s") + std::to_string(i));
  EXPECT_EQ(timeline(), expected);
}

}  // namespace
}  // namespace zelk
