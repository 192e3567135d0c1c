// A stand-in for the Xray core executable, for tests and demos. It honours the
// core's interface as the application relies on it:
//   xray run -c FILE [-test]   load and check the document, then serve
//       /debug/vars on the metrics address with growing tun-in counters,
//       every "probe-{i}" HTTP proxy inbound (forwarding only when the
//       outbound its rule names can reach its server), and the routing API;
//       SIGTERM ends it with exit code 0.
//   xray api bo --server=HOST:PORT|unix:///PATH -b BALANCER (TAG | -r)
//   xray version
// Faults, chosen by environment variables:
//   FAKE_XRAY_START_FAILURE=1     "Failed to start: ... operation not permitted", exit 255
//   FAKE_XRAY_NEVER_READY=1       never opens the metrics endpoint
//   FAKE_XRAY_READY_DELAY_MS=N    opens its listeners N ms after start
//   FAKE_XRAY_EXIT_AFTER_MS=N     exits after N ms with FAKE_XRAY_EXIT_CODE (default 1)
//   FAKE_XRAY_IGNORE_SIGTERM=1    ignores SIGTERM (only SIGKILL ends it)
//   FAKE_XRAY_PRINT=TEXT          prints TEXT (lines separated by "\n") at start
//   FAKE_XRAY_COUNTER_STEPS=U,D   tun-in counters start at 1000 and grow by U and D
//                                 bytes per metrics request instead of with time
//   FAKE_XRAY_ARGV_LOG=FILE       appends {"argv":[...],"env":[names]} of every run
//   FAKE_XRAY_VERSION=X.Y.Z       the version it reports (default 26.7.28)
// The engine starts the core with a small environment of its own, so a
// switch missing from the stand-in's environment is read from "fake-xray.env"
// (NAME=VALUE lines) beside the configuration file (for `version`, in the
// working directory), else from the initial environment of its parent (the
// zelkctl a test runs).
// Like the core, it listens for the API on a Unix socket when the address
// starts with "/", and its probe proxies refuse (407) a request without the
// user and password of the inbound's "accounts".
// It writes nothing but the error log file the document names (and the argv
// log); its start line goes there, or to standard output without one.
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "config_check.hpp"
#include "net.hpp"

namespace fakexray {
namespace {

using nlohmann::json;

std::string parentEnv(const std::string& name) {
  static const std::map<std::string, std::string> parent = [] {
    std::map<std::string, std::string> vars;
    std::ifstream in("/proc/" + std::to_string(::getppid()) + "/environ");
    std::string entry;
    while (std::getline(in, entry, '\0')) {
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return vars;
  }();
  const auto it = parent.find(name);
  return it == parent.end() ? "" : it->second;
}

// "NAME=VALUE" lines of "fake-xray.env" beside the configuration file.
std::string gSwitchFile = "fake-xray.env";  // the working directory's without a configuration

std::string fileSwitch(const std::string& name) {
  std::ifstream in(gSwitchFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return "";
}

std::string env(const char* name) {
  if (const char* v = std::getenv(name)) return v;
  if (!std::string_view(name).starts_with("FAKE_XRAY_")) return "";
  if (std::string v = fileSwitch(name); !v.empty()) return v;
  return parentEnv(name);
}

void logInvocation(int argc, char** argv) {
  const std::string file = env("FAKE_XRAY_ARGV_LOG");
  if (file.empty()) return;
  json line = {{"argv", json::array()}, {"env", json::array()}};
  for (int i = 0; i < argc; ++i) line["argv"].push_back(argv[i]);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    line["env"].push_back(entry.substr(0, entry.find('=')));
  }
  std::ofstream(file, std::ios::app) << line.dump() << "\n";
}

// "user:pass" from a "Proxy-Authorization: Basic ..." line of an HTTP head.
std::string proxyCredentials(const std::string& head) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (g_ascii_strncasecmp(line.c_str(), "Proxy-Authorization:", 20) != 0) continue;
    std::string value = line.substr(20);
    value.erase(0, value.find_first_not_of(' '));
    if (g_ascii_strncasecmp(value.c_str(), "Basic ", 6) != 0) return "";
    gsize length = 0;
    guchar* decoded = g_base64_decode(value.c_str() + 6, &length);
    std::string text(reinterpret_cast<char*>(decoded), length);
    g_free(decoded);
    return text;
  }
  return "";
}

std::string version() {
  const std::string chosen = env("FAKE_XRAY_VERSION");
  return chosen.empty() ? "26.7.28" : chosen;
}

std::string banner() {
  return "Xray " + version() + " (Dovo VUR stand-in) Custom (go1.24 linux/amd64)";
}

long envLong(const char* name, long fallback) {
  const std::string v = env(name);
  return v.empty() ? fallback : std::strtol(v.c_str(), nullptr, 10);
}

std::pair<std::string, int> splitHostPort(const std::string& text, int fallbackPort) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {text, fallbackPort};
  return {text.substr(0, colon), std::atoi(text.c_str() + colon + 1)};
}

// A member of an object, or an empty value of the kind asked for; never a copy.
const json& member(const json& obj, const char* key, const json& fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}
const json kNoList = json::array();
const json kNoObject = json::object();

// State shared by the serving threads.
struct Core {
  json config;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::map<std::string, std::string> overrides;  // balancer -> forced outbound
  std::atomic<long> forwarded{0};
  std::atomic<long> refused{0};  // probe requests without the inbound's account
  std::string errorLog;

  void log(const std::string& line) {
    if (errorLog.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    std::ofstream(errorLog, std::ios::app) << line << "\n";
  }

  const json* inbound(const std::string& tag) const {
    for (const json& i : member(config, "inbounds", kNoList)) {
      if (i.value("tag", "") == tag) return &i;
    }
    return nullptr;
  }

  // True when the inbound asks for no account or `credentials` is one of them.
  bool admits(const std::string& inboundTag, const std::string& credentials) const {
    const json* in = inbound(inboundTag);
    const json& accounts =
        member(in == nullptr ? kNoObject : member(*in, "settings", kNoObject), "accounts", kNoList);
    if (accounts.empty()) return true;
    for (const json& a : accounts) {
      if (a.value("user", "") + ":" + a.value("pass", "") == credentials) return true;
    }
    return false;
  }

  const json* outbound(const std::string& tag) const {
    for (const json& o : member(config, "outbounds", kNoList)) {
      if (o.value("tag", "") == tag) return &o;
    }
    return nullptr;
  }

  // The outbound tag that a probe inbound's rule leads to.
  std::string routeFor(const std::string& inboundTag) {
    for (const json& rule : member(member(config, "routing", kNoObject), "rules", kNoList)) {
      const json& tags = member(rule, "inboundTag", kNoList);
      if (std::find(tags.begin(), tags.end(), inboundTag) == tags.end()) continue;
      if (rule.contains("outboundTag")) return rule["outboundTag"].get<std::string>();
      const std::string balancer = rule.value("balancerTag", "");
      std::lock_guard<std::mutex> lock(mutex);
      if (overrides.count(balancer)) return overrides[balancer];
      return balancerFallback(balancer);
    }
    return "";
  }

  std::string balancerFallback(const std::string& balancer) const {
    for (const json& b : member(member(config, "routing", kNoObject), "balancers", kNoList)) {
      if (b.value("tag", "") == balancer) return b.value("fallbackTag", "");
    }
    return "";
  }

  std::atomic<long> metricsRequests{0};

  std::pair<long, long> counters() {
    const std::string steps = env("FAKE_XRAY_COUNTER_STEPS");
    if (!steps.empty()) {
      const long n = metricsRequests++;
      const long up = std::atol(steps.c_str());
      const size_t comma = steps.find(',');
      const long down = comma == std::string::npos ? up : std::atol(steps.c_str() + comma + 1);
      return {1000 + up * n, 1000 + down * n};
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    return {ms * 37, ms * 113};
  }

  json varsBody() {
    const auto [uplink, downlink] = counters();
    json overridesJson = json::object();
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& [b, t] : overrides) overridesJson[b] = t;
    }
    return json{{"stats",
                 {{"inbound", {{"tun-in", {{"uplink", uplink}, {"downlink", downlink}}}}},
                  {"outbound", json::object()}}},
                {"observatory", observatory()},
                {"fake",
                 {{"overrides", overridesJson},
                  {"forwarded", forwarded.load()},
                  {"refused", refused.load()}}}};
  }

  // As the core's expvar lists it: every outbound the observatory selects, by tag.
  json observatory() const {
    json out = json::object();
    for (const json& prefix :
         member(member(config, "observatory", kNoObject), "subjectSelector", kNoList)) {
      for (const json& o : member(config, "outbounds", kNoList)) {
        const std::string tag = o.value("tag", "");
        if (prefix.is_string() && tag.rfind(prefix.get<std::string>(), 0) == 0)
          out[tag] = {{"alive", true}, {"delay", 1}, {"outbound_tag", tag}};
      }
    }
    return out;
  }
};

Core* gCore = nullptr;

bool serverReachable(const json& outbound) {
  const std::string protocol = outbound.value("protocol", "");
  if (protocol == "freedom") return true;
  const json settings = outbound.value("settings", json::object());
  json entry;
  if (settings.contains("vnext") && !settings["vnext"].empty()) {
    entry = settings["vnext"][0];
  } else if (settings.contains("servers") && !settings["servers"].empty()) {
    entry = settings["servers"][0];
  } else {
    entry = settings;
  }
  if (!entry.contains("address") || !entry.contains("port")) return false;
  const int fd = connectTo(entry["address"].get<std::string>(), entry["port"].get<int>(), 3000);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void serveProbe(const std::string& inboundTag, int client) {
  std::string rest;
  const auto head = readHead(client, &rest);
  if (head && !gCore->admits(inboundTag, proxyCredentials(*head))) {
    ++gCore->refused;
    gCore->log("[Info] proxy/http: " + inboundTag + " refused a request without its account");
    writeAll(client,
             "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
             "realm=\"proxy\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  const std::string tag = head ? gCore->routeFor(inboundTag) : "";
  const json* outbound = tag.empty() ? nullptr : gCore->outbound(tag);
  if (!head || outbound == nullptr || !serverReachable(*outbound)) {
    gCore->log("[Info] proxy/http: failed to forward through " + tag);
    ::close(client);
    return;
  }
  std::istringstream lines(*head);
  std::string method, target, version;
  lines >> method >> target >> version;
  std::string host;
  int port = 80;
  std::string request;
  if (method == "CONNECT") {
    std::tie(host, port) = splitHostPort(target, 443);
  } else {
    // An absolute URI: forward with the path only and without proxy headers.
    const size_t scheme = target.find("://");
    const size_t pathAt = target.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    const std::string authority = target.substr(scheme + 3, pathAt - scheme - 3);
    std::tie(host, port) = splitHostPort(authority, 80);
    const std::string path = pathAt == std::string::npos ? "/" : target.substr(pathAt);
    request = method + " " + path + " " + version + "\r\n";
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      if (line == "\r" || line.empty()) break;
      if (g_ascii_strncasecmp(line.c_str(), "Proxy-", 6) == 0) continue;
      request += line + "\n";
    }
    request += "\r\n" + rest;
  }
  const int upstream = connectTo(host, port, 5000);
  if (upstream < 0) {
    writeAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  ++gCore->forwarded;
  if (method == "CONNECT") {
    writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  } else {
    writeAll(upstream, request);
  }
  relay(client, upstream);
}

void serveMetrics(int client) {
  const auto head = readHead(client, nullptr);
  std::string status = "404 Not Found", body = "404 page not found\n", type = "text/plain";
  if (head && head->rfind("GET /debug/vars", 0) == 0) {
    status = "200 OK";
    body = gCore->varsBody().dump();
    type = "application/json; charset=utf-8";
  }
  writeAll(client, "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ::close(client);
}

// The routing API, as a line protocol that only this stand-in speaks:
// "bo BALANCER TAG" or "bo BALANCER -r" -> "ok" or "error: MESSAGE".
void serveApi(int client) {
  std::string line;
  char c;
  while (::read(client, &c, 1) == 1 && c != '\n') line += c;
  std::istringstream words(line);
  std::string verb, balancer, tag;
  words >> verb >> balancer >> tag;
  std::string answer = "ok";
  const bool known = gCore->outbound(tag) != nullptr;
  if (verb != "bo") {
    answer = "error: unknown command";
  } else if (gCore->balancerFallback(balancer).empty()) {
    answer =
        "error: failed to perform balancer health checks: rpc error: code = Unknown desc = "
        "cannot find balancer " +
        balancer;
  } else if (tag == "-r") {
    std::lock_guard<std::mutex> lock(gCore->mutex);
    gCore->overrides.erase(balancer);
  } else if (!known) {
    answer =
        "error: failed to perform balancer health checks: rpc error: code = Unknown desc = "
        "cannot find tag";
  } else {
    std::lock_guard<std::mutex> lock(gCore->mutex);
    gCore->overrides[balancer] = tag;
  }
  writeAll(client, answer + "\n");
  ::close(client);
}

[[noreturn]] void failToStart(const std::string& error, int code) {
  std::printf("Failed to start: %s\n", error.c_str());
  std::fflush(stdout);
  std::_Exit(code);
}

int run(const std::string& file, bool testOnly) {
  std::printf("%s\nA unified platform for anti-censorship.\n", banner().c_str());
  if (const std::string text = env("FAKE_XRAY_PRINT"); !text.empty()) {
    std::printf("%s\n", g_strcompress(text.c_str()));
  }
  std::fflush(stdout);
  static Core core;
  gCore = &core;
  try {
    std::ifstream in(file);
    if (!in)
      failToStart("main: failed to load config files: [" + file + "] > open " + file +
                      ": no such file or directory",
                  23);
    core.config = json::parse(in);
  } catch (const json::exception& e) {
    failToStart("main: failed to load config files: [" + file + "] > infra/conf: " + e.what(), 23);
  }
  if (const std::string reason = checkConfig(core.config); !reason.empty()) {
    failToStart("main: failed to create server > infra/conf: " + reason, 23);
  }
  const std::vector<std::string> assetDirs = {env("XRAY_LOCATION_ASSET"), "/usr/local/share/xray",
                                              "/usr/share/xray", "/opt/share/xray"};
  if (const std::string reason = checkGeoFiles(core.config, assetDirs); !reason.empty()) {
    failToStart("main: failed to create server > infra/conf: " + reason, 23);
  }
  if (testOnly) {
    std::printf("Configuration OK.\n");
    return 0;
  }
  if (env("FAKE_XRAY_START_FAILURE") == "1") {
    failToStart("app/tun: failed to create TUN device > operation not permitted", 255);
  }
  core.errorLog = core.config.value("log", json::object()).value("error", "");

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  if (env("FAKE_XRAY_IGNORE_SIGTERM") == "1") {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    g_unix_signal_add(
        SIGTERM, +[](gpointer) -> gboolean { std::_Exit(0); }, nullptr);
  }
  if (const long after = envLong("FAKE_XRAY_EXIT_AFTER_MS", -1); after >= 0) {
    g_timeout_add(
        static_cast<guint>(after),
        +[](gpointer) -> gboolean {
          std::fflush(stdout);
          std::_Exit(static_cast<int>(envLong("FAKE_XRAY_EXIT_CODE", 1)));
        },
        nullptr);
  }
  const long delay = envLong("FAKE_XRAY_READY_DELAY_MS", 0);
  g_timeout_add(
      static_cast<guint>(delay),
      +[](gpointer) -> gboolean {
        const json& config = gCore->config;
        std::string error;
        for (const json& inbound : config.value("inbounds", json::array())) {
          const std::string tag = inbound.value("tag", "");
          if (inbound.value("protocol", "") != "http" || tag.rfind("probe-", 0) != 0) continue;
          auto fd =
              listenOn(inbound.value("listen", "127.0.0.1"), inbound.value("port", 0), &error);
          if (!fd) failToStart("app/proxyman/inbound: failed to listen TCP > " + error, 255);
          acceptLoop(*fd, [tag](int client) { serveProbe(tag, client); });
        }
        if (config.contains("api")) {
          const std::string listen = config["api"].value("listen", "127.0.0.1:10815");
          auto [host, port] = splitHostPort(listen, 10815);
          auto fd = listen.rfind('/', 0) == 0 ? listenUnix(listen, &error)
                                              : listenOn(host, port, &error);
          if (!fd) failToStart("app/commander: failed to listen > " + error, 255);
          acceptLoop(*fd, serveApi);
        }
        if (env("FAKE_XRAY_NEVER_READY") != "1") {
          const json metrics = config.value("metrics", json::object());
          auto [host, port] = splitHostPort(metrics.value("listen", "127.0.0.1:10813"), 10813);
          auto fd = listenOn(host, port, &error);
          if (!fd) failToStart("app/metrics: failed to listen > " + error, 255);
          acceptLoop(*fd, serveMetrics);
        }
        // As the core: the line goes to its error log file when it has one,
        // after the time it was written (which the engine bench reads).
        GDateTime* now = g_date_time_new_now_local();
        gchar* stamp = g_date_time_format(now, "%Y/%m/%d %H:%M:%S.%f");
        const std::string started =
            std::string(stamp) + " [Warning] core: Xray " + version() + " started";
        g_free(stamp);
        g_date_time_unref(now);
        if (gCore->errorLog.empty()) {
          std::printf("%s\n", started.c_str());
          std::fflush(stdout);
        } else {
          gCore->log(started);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_main_loop_run(loop);
  return 0;
}

int apiBo(int argc, char** argv) {
  std::string server = "127.0.0.1:8080", balancer, tag;
  long timeoutSec = 3;
  bool remove = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const std::string& flag) -> std::optional<std::string> {
      if (a.rfind(flag + "=", 0) == 0) return a.substr(flag.size() + 1);
      if (a == flag && i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (auto v = value("--server"))
      server = *v;
    else if (auto v2 = value("-s"))
      server = *v2;
    else if (auto v3 = value("--balancer"))
      balancer = *v3;
    else if (auto v4 = value("-b"))
      balancer = *v4;
    else if (auto v5 = value("--timeout"))
      timeoutSec = std::atol(v5->c_str());
    else if (auto v6 = value("-t"))
      timeoutSec = std::atol(v6->c_str());
    else if (a == "-r" || a == "--remove")
      remove = true;
    else
      tag = a;
  }
  auto [host, port] = splitHostPort(server, 8080);
  const int fd = server.rfind("unix://", 0) == 0
                     ? connectUnix(server.substr(7))
                     : connectTo(host, port, static_cast<int>(timeoutSec * 1000));
  if (fd < 0) {
    std::fprintf(stderr, "failed to dial %s\n", server.c_str());
    return 1;
  }
  writeAll(fd, "bo " + balancer + " " + (remove ? std::string("-r") : tag) + "\n");
  std::string answer;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
  ::close(fd);
  if (answer == "ok") return 0;
  std::fprintf(stderr, "%s\n",
               answer.rfind("error: ", 0) == 0 ? answer.c_str() + 7 : answer.c_str());
  return 1;
}

}  // namespace
}  // namespace fakexray

int main(int argc, char** argv) {
  using namespace fakexray;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a != "-c" && a != "-config") continue;
    const std::string file = argv[i + 1];
    const size_t slash = file.rfind('/');
    gSwitchFile = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) +
                  "fake-xray.env";
  }
  logInvocation(argc, argv);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "version") {
    std::printf("%s\n", banner().c_str());
    return 0;
  }
  if (command == "api" && argc > 2 && std::string(argv[2]) == "bo")
    return apiBo(argc - 3, argv + 3);
  if (command == "run") {
    std::string file;
    bool testOnly = false;
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      if ((a == "-c" || a == "-config") && i + 1 < argc)
        file = argv[++i];
      else if (a.rfind("-config=", 0) == 0)
        file = a.substr(8);
      else if (a == "-test")
        testOnly = true;
    }
    if (file.empty()) file = "config.json";
    return run(file, testOnly);
  }
  std::fprintf(stderr, "unknown command: %s\n", command.c_str());
  return 1;
}
