#pragma once
// The outbound builder's helpers that pinning and the link flags rely on.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/services/xray/xray_outbound.hpp"

namespace zelk {

struct XrayOutboundTestAccess {
  static bool truthy(const std::optional<std::string>& value) {
    return XrayOutbound::_truthy(value);
  }
  static nlohmann::ordered_json* serverEntry(nlohmann::ordered_json& outbound) {
    return XrayOutbound::_serverEntry(outbound);
  }
};

}  // namespace zelk
