#pragma once
// The values the core refuses when it reads its configuration. One refused
// outbound stops the whole core, so every outbound is checked before it goes
// in and a bad one is left out with a reason instead.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct XrayMessages;

struct XrayCompat {
  // Why the core would refuse this outbound, in the language of `texts`
  // (naming the value; ids, passwords and keys are named by what they are,
  // never shown), or nothing when it accepts it.
  static std::optional<std::string> rejection(const nlohmann::ordered_json& outbound,
                                              const XrayMessages& texts);

  // Single checks, exposed for the tests of their edges.
  static bool isUserId(std::string_view id);  // VLESS/VMess "id"
  static bool isVlessEncryption(std::string_view encryption);
  static bool isFingerprint(std::string_view fingerprint, bool reality);
  static bool isCertPinList(std::string_view pins);  // pinnedPeerCertSha256
  static std::optional<std::string> shadowsocksProblem(std::string_view method,
                                                       std::string_view password,
                                                       const XrayMessages& texts);
};

}  // namespace zelk
