#include "support/fake_core.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/async/run.hpp"

namespace zelk::test {

using nlohmann::ordered_json;

std::string fakeXrayDir() {
  return ZELK_FAKE_XRAY_DIR;
}

void installFakeCore(const std::string& appSupport) {
  const std::filesystem::path dir = appSupport + "/xray";
  std::filesystem::create_directories(dir);
  // create_symlink throws when the link already exists, so call this once for an application
  // folder.
  std::filesystem::create_symlink(fakeXrayDir() + "/xray", dir / "xray");
  // A started core without geo files downloads them in the background: keep
  // that on this machine (a closed local port) unless a test serves them.
  for (const char* mirror : {"ZELK_GEO_MIRROR_1", "ZELK_GEO_MIRROR_2"}) {
    // FALSE keeps a value that is already set. Nothing undoes this setting, so it lasts for the
    // rest of the process.
    g_setenv(mirror, "http://127.0.0.1:9/", FALSE);
  }
}

// The old value is copied before the change, because the pointer from g_getenv may not survive a
// later g_setenv. A variable that was unset leaves _old empty, which the destructor tells apart
// from a variable set to "". Two objects for the same name must be destroyed in reverse order, or
// the wrong value comes back.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : _name(std::move(name)) {
  if (const char* old = g_getenv(_name.c_str())) _old = old;
  if (value) {
    g_setenv(_name.c_str(), value->c_str(), TRUE);
  } else {
    g_unsetenv(_name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (_old) {
    g_setenv(_name.c_str(), _old->c_str(), TRUE);
  } else {
    g_unsetenv(_name.c_str());
  }
}

// `servers` must hold at least one entry: servers[0] is read with and without the balancer.
std::string fakeConfig(const std::vector<FakeServer>& servers, FakeConfigOptions options) {
  ordered_json inbounds = ordered_json::array();
  inbounds.push_back({{"tag", "tun-in"}, {"protocol", "tun"}, {"settings", {{"name", "DovoVUR"}}}});
  ordered_json outbounds = ordered_json::array();
  ordered_json rules = ordered_json::array();
  ordered_json tags = ordered_json::array();
  for (size_t i = 0; i < servers.size(); ++i) {
    const std::string probe = "probe-" + std::to_string(i);
    // Server i gets its own local HTTP proxy, tied to its outbound by a rule on the inbound tag.
    // The third server (i = 2) has "probe-2" on port 10902, and what enters there leaves through
    // servers[2].tag whatever the balancer has picked.
    inbounds.push_back({{"tag", probe},
                        {"listen", "127.0.0.1"},
                        {"port", 10900 + static_cast<int>(i)},
                        {"protocol", "http"}});
    outbounds.push_back(
        {{"tag", servers[i].tag},
         {"protocol", "vless"},
         {"settings",
          {{"vnext",
            {{{"address", "127.0.0.1"},
              {"port", servers[i].port},
              {"users",
               {{{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"encryption", "none"}}}}}}}}},
         {"streamSettings", {{"network", "raw"}, {"security", "none"}}}});
    rules.push_back({{"type", "field"}, {"inboundTag", {probe}}, {"outboundTag", servers[i].tag}});
    tags.push_back(servers[i].tag);
  }
  outbounds.push_back({{"tag", "direct"}, {"protocol", "freedom"}});
  outbounds.push_back({{"tag", "block"}, {"protocol", "blackhole"}});
  ordered_json config = {{"log", {{"loglevel", "warning"}}}};
  // The core takes the first rule that matches, so these sit after the probe rules and before the
  // catch-all added below.
  if (options.geoRules) {
    rules.push_back({{"type", "field"}, {"ip", {"geoip:private"}}, {"outboundTag", "direct"}});
    rules.push_back({{"type", "field"},
                     {"domain", {"domain:local", "full:localhost"}},
                     {"outboundTag", "direct"}});
    rules.push_back({{"type", "field"},
                     {"domain", {"geosite:category-ru", "domain:ru"}},
                     {"outboundTag", "direct"}});
    // The DNS section names a geosite list too, so both routing and DNS need the geo files in this
    // mode.
    config["dns"] = {{"servers",
                      {"https://1.1.1.1/dns-query",
                       {{"address", "77.88.8.8"}, {"domains", {"geosite:category-ru"}}}}}};
  }
  if (options.balancer) {
    config["metrics"] = {{"tag", "metrics"}, {"listen", "127.0.0.1:10813"}};
    config["api"] = {
        {"tag", "api"}, {"listen", "127.0.0.1:10815"}, {"services", {"RoutingService"}}};
    rules.push_back({{"type", "field"}, {"network", "tcp,udp"}, {"balancerTag", "auto"}});
  } else {
    // Metrics keep the same port in both modes. Without the balancer there is no API section, and
    // what no earlier rule took goes to the first server.
    config["metrics"] = {{"tag", "metrics"}, {"listen", "127.0.0.1:10813"}};
    rules.push_back({{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", servers[0].tag}});
  }
  config["inbounds"] = inbounds;
  config["outbounds"] = outbounds;
  ordered_json routing = {{"domainStrategy", "IPIfNonMatch"}, {"rules", rules}};
  if (options.balancer) {
    routing["balancers"] = {{{"tag", "auto"},
                             {"selector", tags},
                             {"strategy", {{"type", "leastPing"}}},
                             {"fallbackTag", servers[0].tag}}};
    // leastPing chooses by the observatory's measurements, so both are given the same tags.
    config["observatory"] = {{"subjectSelector", tags}, {"probeInterval", "3m"}};
  }
  config["routing"] = routing;
  config["stats"] = ordered_json::object();
  return config.dump();
}

// The guard reads the steady clock, so a scheduler with virtual time neither shortens nor
// stretches it. `done` is called repeatedly and once more after the loop, so it must bear repeated
// calls. A condition met just as the limit passes still counts as success.
bool loopUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto guard = std::chrono::steady_clock::now() + limit;
  runLoopUntil([&] { return done() || std::chrono::steady_clock::now() > guard; });
  return done();
}

bool processAlive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses, so
  // the last one is sought. In "42 (a) b) Z 1" the state is two characters after the second ")":
  // Z, so the result is false. Text too short to hold a state counts as alive.
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

}  // namespace zelk::test
