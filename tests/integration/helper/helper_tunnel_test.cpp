// The helper's kill switch and tunnel DNS, run for real: each test moves
// this thread into a network namespace of its own before it starts the
// private bus, so the bus, the helper it activates and every packet the test
// sends live there; the namespace goes with the test. Needs root.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "core/services/xray/helper_interface.hpp"
#include "support/helper_bus.hpp"

namespace zelk {
namespace {

using test::callHelper;
using test::eventually;

// The polkit action behind the helper's calls. start() has it answered with "yes", and the last
// test answers "no" and then looks for this id in the polkit log.
constexpr const char* kProtect = "com.dovovur.Helper.protect-tunnel";

// Builds the text callHelper returns for a failed call, so "NoTunnel" becomes "error
// com.dovovur.Helper1.Error.NoTunnel".
std::string error(const char* name) {
  return std::string("error com.dovovur.Helper1.Error.") + name;
}

// Runs a command in the test's namespace; its standard output.
std::string run(const std::vector<std::string>& argv) {
  // The pointers borrow from argv's strings, and GLib finds the end of the list by the null pushed
  // last.
  std::vector<gchar*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  const bool ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, &out, nullptr, &status, nullptr);
  // A failed command is recorded against the test but does not stop it; the caller still gets
  // whatever was printed, or an empty string. The message reads argv[1], so a command needs at
  // least two words.
  EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << argv[0] << " " << argv[1];
  std::string text = out != nullptr ? out : "";
  g_free(out);
  return text;
}

// This thread in a new network namespace, with an uplink ("up0", a veth
// whose far end stays unaddressed: a LAN
// 10.1.2.0/24 and a default route) and the tunnel's device (routes to
// 203.0.113.0/24); back in the old one at the end.
class TestNamespace {
 public:
  TestNamespace() {
    // The open descriptor keeps the old namespace reachable for setns in the destructor. It is
    // taken from thread-self because unshare moves only the calling thread, not the whole process.
    _home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (_home < 0 || unshare(CLONE_NEWNET) != 0) return;
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "link", "add", "up0", "type", "veth", "peer", "name", "up1"},
             {"ip", "link", "set", "up1", "up"},
             {"ip", "addr", "add", "10.1.2.2/24", "dev", "up0"},
             {"ip", "link", "set", "up0", "up"},
             {"ip", "route", "add", "default", "via", "10.1.2.1", "dev", "up0"},
         }) {
      run(command);
    }
    // Says only that the namespace was entered; an ip command that failed is reported by run().
    ok = true;
  }
  ~TestNamespace() {
    if (_home >= 0) {
      EXPECT_EQ(setns(_home, CLONE_NEWNET), 0);
      close(_home);
    }
  }
  void addTunnel() {
    run({"ip", "tuntap", "add", "dev", helper::kTunDevice, "mode", "tun"});
    run({"ip", "addr", "add", "172.19.0.1/30", "dev", helper::kTunDevice});
    run({"ip", "link", "set", helper::kTunDevice, "up"});
    run({"ip", "route", "add", "203.0.113.0/24", "dev", helper::kTunDevice});
  }
  bool ok = false;

 private:
  int _home = -1;
};

// Sends one UDP datagram: "ok" when it left, else the errno's name.
std::string sendUdp(const char* address, int port, bool marked) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (marked) {
    const int mark = static_cast<int>(helper::kCoreSocketMark);
    setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  const bool sent = sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
  // Saved before close, which may overwrite errno.
  const int failure = errno;
  close(fd);
  return sent ? "ok" : strerrorname_np(failure);
}

// Judges by nft's exit status alone. Unlike run(), it treats a failing command as a normal answer,
// so stderr is silenced and no expectation is recorded.
bool tableThere() {
  gchar* out = nullptr;
  gint status = 0;
  const gchar* argv[] = {"nft", "list", "table", "inet", "dovo_vur", nullptr};
  g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
               static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
               nullptr, &out, nullptr, &status, nullptr);
  g_free(out);
  return g_spawn_check_wait_status(status, nullptr);
}

// SetUp only enters the namespace; each test calls start() itself, since some need the tunnel
// device or a different resolver setting first. Without root the test is skipped and both pointers
// stay null, which TearDown accepts.
class HelperTunnelTest : public ::testing::Test {
 protected:
  void start(bool resolved) {
    bus = std::make_unique<test::HelperBus>(30, resolved);
    ASSERT_TRUE(bus->ok());
    bus->answer(kProtect, "*", "yes");
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ns = std::make_unique<TestNamespace>();
    ASSERT_TRUE(ns->ok);
  }
  void TearDown() override {
    // The bus goes first, while the thread is still in the namespace the bus was started in.
    bus.reset();
    ns.reset();
  }

  uid_t a = test::firstUser();
  std::unique_ptr<TestNamespace> ns;
  std::unique_ptr<test::HelperBus> bus;
};

// The cases are sent four times: before the block, under it with and without the local network,
// and after it is lifted. The first round proves that a later EPERM comes from the table and not
// from a missing route.
TEST_F(HelperTunnelTest, BlockLetsOutOnlyTheTunnelTheMarkAndWhatIsAllowed) {
  ns->addTunnel();
  start(false);
  struct Case {
    const char* name;
    const char* address;
    int port;
    bool marked;
    const char* withLan;
    const char* withoutLan;
  };
  const Case cases[] = {
      {"public host", "198.51.100.7", 443, false, "EPERM", "EPERM"},
      {"public host, the core's mark", "198.51.100.7", 443, true, "ok", "ok"},
      {"through the tunnel", "203.0.113.5", 443, false, "ok", "ok"},
      {"the tunnel's DNS", "172.19.0.2", 53, false, "ok", "ok"},
      {"LAN host", "10.1.2.3", 80, false, "ok", "EPERM"},
      {"LAN resolver", "10.1.2.3", 53, false, "EPERM", "EPERM"},
      {"DNS over TLS", "198.51.100.7", 853, false, "EPERM", "EPERM"},
  };
  for (const Case& c : cases) EXPECT_EQ(sendUdp(c.address, c.port, c.marked), "ok") << c.name;

  for (const bool lan : {true, false}) {
    SCOPED_TRACE(lan ? "local network allowed" : "local network refused");
    // Kept: the one-shot caller's session ends at once.
    EXPECT_EQ(callHelper(a, {"block", lan ? "1" : "0", "1"}), "ok");
    const auto table =
        nlohmann::json::parse(run({"nft", "-j", "list", "table", "inet", "dovo_vur"}));
    std::vector<std::string> chains;
    std::vector<std::string> outputRules;
    for (const auto& entry : table["nftables"]) {
      if (entry.contains("chain")) chains.push_back(entry["chain"]["hook"]);
      if (entry.contains("rule") && entry["rule"]["chain"] == "output") {
        outputRules.push_back(entry["rule"]["expr"].dump());
      }
    }
    EXPECT_EQ(chains, (std::vector<std::string>{"output", "forward"}));
    // Allowing the local network takes two more rules. This is an ASSERT because the lines below
    // index into the list.
    ASSERT_EQ(outputRules.size(), lan ? 11u : 9u);
    // Position is what is tested: the first final verdict ends the chain, so loopback, the tunnel
    // and the mark must be matched before the first reject.
    EXPECT_NE(outputRules[0].find(R"("right":"lo")"), std::string::npos);
    EXPECT_NE(outputRules[1].find(R"("right":"DovoVUR")"), std::string::npos);
    EXPECT_NE(outputRules[2].find(R"({"meta":{"key":"mark"}})"), std::string::npos);
    EXPECT_NE(outputRules[3].find(R"("reject")"), std::string::npos);
    // The last rule has no match in front of its reject, so it refuses whatever the earlier rules
    // let fall through.
    EXPECT_EQ(outputRules.back(), R"([{"reject":{"expr":"admin-prohibited","type":"icmpx"}}])");
    for (const Case& c : cases) {
      EXPECT_EQ(sendUdp(c.address, c.port, c.marked), lan ? c.withLan : c.withoutLan) << c.name;
    }
    EXPECT_EQ(callHelper(a, {"blockstate"}), lan ? "ok True True" : "ok True False");
  }
  EXPECT_EQ(callHelper(a, {"unblock"}), "ok");
  EXPECT_FALSE(tableThere());
  EXPECT_EQ(callHelper(a, {"blockstate"}), "ok False False");
  for (const Case& c : cases) EXPECT_EQ(sendUdp(c.address, c.port, c.marked), "ok") << c.name;
}

// Each helper_call.py is a session that ends as soon as it has its answer.
TEST_F(HelperTunnelTest, ADeadSessionsTableGoesUnlessItAskedToStayBlocked) {
  start(false);
  EXPECT_EQ(callHelper(a, {"block", "1", "0"}), "ok");
  // The helper learns of the session's end on its own time, after callHelper has returned, hence
  // the wait.
  EXPECT_TRUE(eventually([] { return !tableThere(); }));

  EXPECT_EQ(callHelper(a, {"block", "0", "1"}), "ok");
  EXPECT_TRUE(
      eventually([&] { return test::fileExists(bus->runDir() + "/sessions/kept.session"); }));
  EXPECT_TRUE(tableThere());
  // A new start of the helper adopts the kept block.
  const pid_t helper = bus->helperPid();
  ASSERT_GT(helper, 0);
  ::kill(helper, SIGKILL);
  // Until the old process is gone from the bus, the next call could still be addressed to it.
  // SIGKILL leaves the helper no chance to clean up or save anything, so the state read next must
  // have been kept outside the process.
  EXPECT_TRUE(eventually([&] { return bus->helperPid() != helper; }));
  EXPECT_EQ(callHelper(a, {"blockstate"}), "ok True False");
  EXPECT_NE(bus->helperPid(), helper);
  EXPECT_TRUE(tableThere());
  EXPECT_EQ(callHelper(a, {"unblock"}), "ok");
  EXPECT_FALSE(tableThere());
  EXPECT_FALSE(test::fileExists(bus->runDir() + "/sessions/kept.session"));
}

TEST_F(HelperTunnelTest, TunnelDnsIsSetOnTheLinkAndRevertedWhenTheSessionDies) {
  start(true);
  EXPECT_EQ(callHelper(a, {"dns"}), error("NoTunnel"));
  ns->addTunnel();
  // Read only after addTunnel, as the device has no index before that.
  const std::string index = std::to_string(if_nametoindex(helper::kTunDevice));
  EXPECT_EQ(callHelper(a, {"dns"}), "ok");
  // The domain "~." makes systemd-resolved route lookups for all names to this link.
  const std::string set = "SetLinkDNS " + index + " 172.19.0.2\nSetLinkDomains " + index +
                          " ~.\nSetLinkDefaultRoute " + index + " yes\n";
  // The whole log is compared, so the earlier NoTunnel call must have left no entry, and the
  // revert must come once, after the three settings.
  EXPECT_TRUE(eventually([&] { return bus->resolvedLog() == set + "RevertLink " + index + "\n"; }))
      << bus->resolvedLog();

  // With IPv6 on the tunnel, its twin serves too.
  run({"ip", "addr", "add", "fdfe:dcba:9876::1/126", "dev", helper::kTunDevice, "nodad"});
  EXPECT_EQ(callHelper(a, {"dns"}), "ok");
  // Only the end is compared because the log still holds the entries of the first call.
  EXPECT_TRUE(eventually([&] {
    return bus->resolvedLog().ends_with(
        "SetLinkDNS " + index + " 172.19.0.2 fdfe:dcba:9876::2\nSetLinkDomains " + index +
        " ~.\nSetLinkDefaultRoute " + index + " yes\nRevertLink " + index + "\n");
  })) << bus->resolvedLog();
}

TEST_F(HelperTunnelTest, WithoutResolvedOrPermissionNothingIsEdited) {
  ns->addTunnel();
  start(false);
  EXPECT_EQ(callHelper(a, {"dns"}), error("NoResolver"));
  // Dropped before start() builds the next one; otherwise the old bus would live on until the new
  // one had been made.
  bus.reset();
  start(true);
  // Overrides the "yes" that start() has just given.
  bus->answer(kProtect, "*", "no");
  for (const std::vector<std::string>& call :
       std::vector<std::vector<std::string>>{{"block", "1", "1"}, {"dns"}, {"unblock"}}) {
    EXPECT_EQ(callHelper(a, call), error("NotAuthorized")) << call[0];
  }
  EXPECT_FALSE(tableThere());
  EXPECT_EQ(bus->resolvedLog(), "");
  EXPECT_NE(bus->polkitLog().find(std::string(kProtect) + " " + std::to_string(a) + " 1"),
            std::string::npos);
}

}  // namespace
}  // namespace zelk
