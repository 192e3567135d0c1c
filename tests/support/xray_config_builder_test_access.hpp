#pragma once
// How the configuration builder reads one routing rule entry.
#include <optional>
#include <string>
#include <string_view>

#include "core/services/xray/xray_config_builder.hpp"

namespace zelk {

struct XrayConfigBuilderTestAccess {
  static std::optional<std::string> domainEntry(std::string_view entry) {
    return XrayConfigBuilder::_domainEntry(entry);
  }
};

}  // namespace zelk
