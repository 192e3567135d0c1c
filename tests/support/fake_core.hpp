#pragma once
// For tests that run the stand-in core (tools/fake-xray): where it is built,
// its fault switches, and configuration documents shaped like the ones the
// configuration builder writes (TUN inbound, one probe proxy per server,
// metrics, API, balancer "auto"). Servers are TCP listeners on 127.0.0.1.
// Every test that starts a core carries
//   // test-properties: RESOURCE_LOCK xray_ports
// since documents written here use fixed ports and the engine's API socket
// lives in the one runtime folder that the tests share.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk::test {

// The folder holding the stand-in "xray".
std::string fakeXrayDir();

// Links {appSupport}/xray/xray to the stand-in, where the engine finds a core
// that is not installed beside the program. Geo downloads go to a closed
// local port unless the test set the mirrors.
void installFakeCore(const std::string& appSupport);

// Sets (or, with nothing, unsets) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string _name;
  std::optional<std::string> _old;
};

struct FakeServer {
  std::string tag;
  int port = 0;  // where its listener is (or was)
};

struct FakeConfigOptions {
  bool balancer = true;   // metrics, API, "auto" balancer and observatory
  bool geoRules = false;  // geosite/geoip rules as the Russian-direct profile writes
};

// A configuration document for these servers, as compact JSON text.
std::string fakeConfig(const std::vector<FakeServer>& servers, FakeConfigOptions options = {});

// Runs the loop until `done` or, as a guard against a hang, `limit` of real
// time; returns done().
bool loopUntil(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(60));

// True while a process with this id exists and is not a zombie.
bool processAlive(int pid);

}  // namespace zelk::test
