#include "core/services/xray/xray_probes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/async/combinators.hpp"
#include "core/net/http_client.hpp"
#include "core/utils/build_settings.hpp"

namespace zelk {

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// One request through the client's proxy: elapsed milliseconds on 204,
// nothing on any other status; errors and time-outs are thrown.
Task<std::optional<int>> attempt(HttpClient& client) {
  const Stopwatch watch;
  HttpRequest request(settings::checkUrl());
  request.openTimeout = 10s;
  request.timeout = 20s;
  const HttpResponse response = co_await client.send(std::move(request));
  if (response.status != 204) co_return std::nullopt;
  co_return static_cast<int>(watch.elapsedMs());
}

Task<void> measureOne(std::string tag, int port, XrayProbes::OnResult onResult) {
  const int ms = co_await XrayProbes::viaProxy(port);
  onResult(tag, ms);
}

}  // namespace

std::map<std::string, int> XrayProbes::probePorts(const std::string& configText) {
  std::map<std::string, int> ports;
  if (configText.empty()) return ports;
  const json config = json::parse(configText, nullptr, false);
  if (!config.is_object()) return ports;
  std::map<std::string, std::string> outboundOf;  // inbound tag -> outbound tag
  const auto routing = config.find("routing");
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
  if (inbounds == config.end() || !inbounds->is_array()) return ports;
  for (const json& inbound : *inbounds) {
    if (!inbound.is_object() || !inbound.contains("tag") || !inbound["tag"].is_string()) continue;
    const auto it = outboundOf.find(inbound["tag"].get<std::string>());
    if (it == outboundOf.end() || !inbound.contains("port")) continue;
    const json& port = inbound["port"];
    if (port.is_number_integer()) {
      ports[it->second] = port.get<int>();
    } else if (port.is_string()) {
      ports[it->second] = std::atoi(port.get<std::string>().c_str());
    }
  }
  return ports;
}

Task<void> XrayProbes::measureAll(std::string configText, OnResult onResult) {
  std::vector<Task<void>> probes;
  for (const auto& [tag, port] : probePorts(configText))
    probes.push_back(measureOne(tag, port, onResult));
  co_await whenAll(std::move(probes));
}

Task<int> XrayProbes::viaProxy(int port) {
  HttpClientOptions options;
  options.proxy = "PROXY 127.0.0.1:" + std::to_string(port);
  options.ioTimeout = 10s;
  options.idleTimeout = 15s;
  HttpClient client(options);
  std::optional<int> first;
  try {
    first = co_await attempt(client);
  } catch (const std::exception&) {
    co_return -1;
  }
  if (!first) co_return -1;
  try {
    const auto second = co_await attempt(client);
    co_return second ? *second : *first;
  } catch (const std::exception&) {
    co_return *first;
  }
}

}  // namespace zelk
