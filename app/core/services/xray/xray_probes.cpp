/*
 * Finds the probe inbounds in the core's configuration text and times a request through each one.
 * probeInbounds() joins routing rules and inbounds by inbound tag; probePorts() and
 * probeAccounts() are views of that map, and measureAll() starts one measureOne() per entry. Each
 * of those runs viaProxy(), which calls attempt() twice on one client. Malformed configuration
 * entries are skipped, while a failed request becomes -1 instead of an exception, so one dead
 * server does not end the measurement of the others.
 */
#include "core/services/xray/xray_probes.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/async/combinators.hpp"
#include "core/net/http_client.hpp"
#include "core/utils/build_settings.hpp"
#include "core/utils/json_read.hpp"

namespace zelk {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

// One request through the client's proxy: elapsed milliseconds on 204,
// nothing on any other status; errors and time-outs are thrown.
Task<std::optional<int>> attempt(HttpClient& client, const std::string& authorization) {
  // Started before the send, so the first request's time also includes opening the connection;
  // viaProxy() therefore prefers the second one.
  const Stopwatch watch;
  HttpRequest request(settings::checkUrl());
  // A plain request goes to the proxy itself, which must see the account at
  // once (libsoup's retry after the proxy's challenge names the wrong
  // target); a tunnelled one gets it from the proxy URL with the CONNECT.
  if (!authorization.empty() && request.url.starts_with("http://"))
    request.headers.add("Proxy-Authorization", authorization);
  request.openTimeout = 10s;
  request.timeout = 20s;
  const HttpResponse response = co_await client.send(std::move(request));
  if (response.status != 204) co_return std::nullopt;
  co_return static_cast<int>(watch.elapsedMs());
}

// Takes everything by value: the map that measureAll() iterates is destroyed before whenAll() is
// awaited, so references into it would dangle.
Task<void> measureOne(std::string tag, int port, std::string account,
                      XrayProbes::OnResult onResult) {
  const int ms = co_await XrayProbes::viaProxy(port, std::move(account));
  onResult(tag, ms);
}

}  // namespace

namespace {

struct ProbeInbound {
  int port = 0;
  std::string account;
};

// Reads settings.accounts[0] as "user:pass", so user "a" with pass "b" gives "a:b". Anything
// missing or of another type gives "", which viaProxy() takes as no authentication.
std::string accountOf(const json& inbound) {
  const auto settings = inbound.find("settings");
  if (settings == inbound.end() || !settings->is_object()) return "";
  const auto accounts = settings->find("accounts");
  if (accounts == settings->end() || !accounts->is_array() || accounts->empty()) return "";
  const json& first = (*accounts)[0];
  if (!first.is_object()) return "";
  const auto user = first.find("user"), pass = first.find("pass");
  if (user == first.end() || pass == first.end() || !user->is_string() || !pass->is_string())
    return "";
  return user->get<std::string>() + ":" + pass->get<std::string>();
}

// Server tag -> its probe inbound.
std::map<std::string, ProbeInbound> probeInbounds(const std::string& configText) {
  std::map<std::string, ProbeInbound> found;
  if (configText.empty()) return found;
  const json config = jsonread::parseOrDiscarded(configText);
  if (!config.is_object()) return found;
  // Filled first and used as the join table below: a rule from "probe-0" to "s1" gives
  // outboundOf["probe-0"] = "s1", and the inbound tagged "probe-0" on port 10801 then becomes
  // found["s1"] with port 10801.
  std::map<std::string, std::string> outboundOf;  // inbound tag -> outbound tag
  const auto routing = config.find("routing");
  // operator[] on a const json needs the key to exist, so contains() has to come first; the same
  // holds for "tag" and "port" below.
  if (routing != config.end() && routing->is_object() && routing->contains("rules") &&
      (*routing)["rules"].is_array()) {
    for (const json& rule : (*routing)["rules"]) {
      if (!rule.is_object()) continue;
      const auto inbound = rule.find("inboundTag");
      const auto outbound = rule.find("outboundTag");
      if (inbound == rule.end() || !inbound->is_array() || inbound->size() != 1) continue;
      if (!(*inbound)[0].is_string() || outbound == rule.end() || !outbound->is_string()) continue;
      const std::string tag = (*inbound)[0].get<std::string>();
      if (tag.starts_with("probe-")) outboundOf[tag] = outbound->get<std::string>();
    }
  }
  const auto inbounds = config.find("inbounds");
  if (inbounds == config.end() || !inbounds->is_array()) return found;
  for (const json& inbound : *inbounds) {
    if (!inbound.is_object() || !inbound.contains("tag") || !inbound["tag"].is_string()) continue;
    const auto it = outboundOf.find(inbound["tag"].get<std::string>());
    if (it == outboundOf.end() || !inbound.contains("port")) continue;
    const json& port = inbound["port"];
    ProbeInbound probe{0, accountOf(inbound)};
    if (port.is_number_integer()) {
      probe.port = port.get<int>();
    } else if (port.is_string()) {
      // atoi() never throws: "10801" gives 10801, and text that does not start with a number gives
      // 0, which is stored as the port.
      probe.port = std::atoi(port.get<std::string>().c_str());
    } else {
      continue;
    }
    // Keyed by outbound tag, so when two probe inbounds lead to the same server the later one in
    // the list replaces the earlier.
    found[it->second] = std::move(probe);
  }
  return found;
}

}  // namespace

std::map<std::string, int> XrayProbes::probePorts(const std::string& configText) {
  std::map<std::string, int> ports;
  for (const auto& [tag, probe] : probeInbounds(configText)) ports[tag] = probe.port;
  return ports;
}

std::map<std::string, std::string> XrayProbes::probeAccounts(const std::string& configText) {
  std::map<std::string, std::string> accounts;
  for (const auto& [tag, probe] : probeInbounds(configText)) accounts[tag] = probe.account;
  return accounts;
}

Task<void> XrayProbes::measureAll(std::string configText, OnResult onResult) {
  std::vector<Task<void>> probes;
  for (const auto& [tag, probe] : probeInbounds(configText))
    probes.push_back(measureOne(tag, probe.port, probe.account, onResult));
  co_await whenAll(std::move(probes));
}

Task<int> XrayProbes::viaProxy(int port, std::string account) {
  HttpClientOptions options;
  // Credentials in the proxy's URL: libsoup answers the proxy's challenge
  // to a CONNECT with them.
  options.proxy = "PROXY " + (account.empty() ? "" : account + "@") + "127.0.0.1:" +
                  std::to_string(port);
  options.ioTimeout = 10s;
  options.idleTimeout = 15s;
  // Shared by both attempts, so that the second can reuse the connection opened by the first.
  HttpClient client(options);
  std::string authorization;
  if (!account.empty()) {
    // Basic authentication carries base64 of "user:pass" ("a:b" becomes "YTpi"). GLib allocates
    // the result, so it must be released with g_free() after the copy.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(account.data()), account.size());
    authorization = std::string("Basic ") + encoded;
    g_free(encoded);
  }
  std::optional<int> first;
  try {
    first = co_await attempt(client, authorization);
  } catch (const std::exception&) {
    co_return -1;
  }
  if (!first) co_return -1;
  try {
    // With 340 ms first and 120 ms second the result is 120. If the second attempt throws or gets
    // a status other than 204, the result is 340, because the server has already answered once.
    const auto second = co_await attempt(client, authorization);
    co_return second ? *second : *first;
  } catch (const std::exception&) {
    co_return *first;
  }
}

}  // namespace zelk
