#pragma once
// The core configuration, routing modes and routing profiles.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct XrayMessages {
  using Text = std::function<std::string(const std::string&)>;

  std::string routingModeSubscription;  // RoutingMode::subscription
  std::string routingModeRuDirect;      // RoutingMode::ruDirect
  std::string xrayNothingBuilt;         // no server of a session could be built

  // A server left out of the core's configuration, and why.
  Text xraySkipped;                     // "skipped: {reason}"
  std::string xrayProtocolUnsupported;  // the link has no outbound form
  Text xrayNotParsed;                   // "not parsed: {error}"

  // Why the core would refuse an outbound. Field names of the core's
  // configuration (flow, fingerprint, publicKey REALITY…) stay as they are.
  std::function<std::string(const std::string& what, const std::string& value)> xrayValueRefused;
  Text xrayPortOutOfRange;  // the port as written
  Text xrayUserIdEmpty;     // the protocol: VLESS or VMess
  Text xrayUserIdNotUuid;
  std::string xrayTrojanPasswordEmpty;
  std::string xrayRealityNetwork;  // the "what" of a network REALITY cannot run over
  std::string xrayRealityKeyEmpty;
  Text xrayRealityShortIdLength;  // only the length: the short id works like a password
  std::string xrayFinalmaskNotObject;
  std::string xrayFinalmaskUdpNotList;
  std::string xrayFinalmaskType;      // the "what" of an unknown mask type
  std::string xrayFinalmaskSettings;  // the "what" of mask settings that are no object
  std::string xrayShadowsocksMethod;  // the "what" of an unknown cipher
  std::string xrayShadowsocksPasswordEmpty;
  std::string xrayShadowsocks2022OneKey;
  Text xrayShadowsocks2022Key;  // the key's least length in bytes

  static XrayMessages en();
  static XrayMessages ru();
};

}  // namespace zelk
