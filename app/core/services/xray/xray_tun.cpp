/*
 * Fills in the Linux TUN settings from a list of DNS addresses and writes them out as the core's
 * inbound JSON.
 */
#include "core/services/xray/xray_tun.hpp"

#include <nlohmann/json.hpp>

namespace zelk {

XrayTun XrayTun::linux(const std::vector<std::string>& upstreams, bool ipv6) {
  XrayTun tun;
  tun.gateway = {"172.19.0.1/30"};
  tun.autoSystemRoutingTable = {"0.0.0.0/1", "128.0.0.0/1"};
  if (ipv6) {
    tun.gateway.push_back("fdfe:dcba:9876::1/126");
    tun.autoSystemRoutingTable.push_back("::/1");
    tun.autoSystemRoutingTable.push_back("8000::/1");
  }
  for (const auto& address : upstreams) {
    const bool v6 = address.find(':') != std::string::npos;
    if (v6 && !ipv6) continue;
    tun.autoSystemRoutingTable.push_back(address + (v6 ? "/128" : "/32"));
  }
  return tun;
}

nlohmann::ordered_json XrayTun::inbound() const {
  nlohmann::ordered_json settings{{"name", name}, {"mtu", mtu}};
  if (!gateway.empty()) settings["gateway"] = gateway;
  if (!autoSystemRoutingTable.empty()) settings["autoSystemRoutingTable"] = autoSystemRoutingTable;
  return nlohmann::ordered_json{
      {"tag", "tun-in"}, {"port", 0}, {"protocol", "tun"}, {"settings", std::move(settings)}};
}

}  // namespace zelk
